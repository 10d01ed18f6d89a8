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
#include <utility>
#include <vector>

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
    if ((fds[0].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        while (read(signals_, &info, sizeof info) == sizeof info) {  // the descriptor does not block
            if (wake.Signal == 0)
                wake.Signal = static_cast<int>(info.ssi_signo);
            wake.Taken |= 1u << info.ssi_signo;
        }
    }
    std::uint64_t count = 0;
    if ((fds[1].revents & POLLIN) != 0 && read(notices_, &count, sizeof count) == sizeof count)
        wake.Notified = true;
    return wake;
}

std::string TWakeUps::TWake::Names() const
{
    static constexpr std::pair<int, const char*> names[] = {
        {SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    std::vector<const char*> taken;
    for (const auto& [signal, name] : names)
        if (Took(signal))
            taken.push_back(name);
    if (taken.empty())
        return "a signal";
    std::string text = taken.front();
    for (std::size_t i = 1; i < taken.size(); ++i)
        text += (i + 1 == taken.size() ? " and " : ", ") + std::string(taken[i]);
    return taken.size() == 1 ? text : text + " together";
}
