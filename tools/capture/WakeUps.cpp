// SPDX-License-Identifier: GPL-3.0-or-later
#include "WakeUps.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

sigset_t OperatorSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

}  // namespace

TWakeUps::TWakeUps()
{
    const sigset_t set = OperatorSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    notices_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals_ < 0 || notices_ < 0) {
        const int error = errno;
        Close();
        throw std::system_error(error, std::generic_category(), "no descriptor for the signals");
    }
}

TWakeUps::~TWakeUps()
{
    Close();
}

void TWakeUps::Close()
{
    for (int* fd : {&signals_, &notices_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

void TWakeUps::Notify() const
{
    const std::uint64_t one = 1;
    // An eventfd takes the count unless it would overflow, when a notice is waiting anyway.
    const bool noticed = write(notices_, &one, sizeof one) == sizeof one;
    static_cast<void>(noticed);
}

TWakeUps::TWake TWakeUps::Wait(std::chrono::milliseconds timeout)
{
    TWake wake;
    pollfd fds[] = {{signals_, POLLIN, 0}, {notices_, POLLIN, 0}};
    const int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    if (poll(fds, 2, ms) <= 0)
        return wake;
    signalfd_siginfo info{};
    if ((fds[0].revents & POLLIN) != 0 && read(signals_, &info, sizeof info) == sizeof info)
        wake.Signal = static_cast<int>(info.ssi_signo);
    std::uint64_t count = 0;
    if ((fds[1].revents & POLLIN) != 0 && read(notices_, &count, sizeof count) == sizeof count)
        wake.Notified = true;
    return wake;
}

const char* TWakeUps::NameOf(int signal)
{
    switch (signal) {
    case SIGINT:
        return "Ctrl-C";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    }
    return "a signal";
}
