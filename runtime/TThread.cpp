// SPDX-License-Identifier: GPL-3.0-or-later
#include "TThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/Dispatcher.h"

namespace {

// How much a raised thread lowers its nice value (where RLIMIT_NICE or CAP_SYS_NICE allows).
constexpr int HighestNiceStep = 5;

// Where no window's thread takes requests, an error that escaped a thread ends the process.
[[noreturn]] void ReportAndEnd(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "uncaught error on a worker thread: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "uncaught error on a worker thread\n");
    }
    std::_Exit(1);
}

void RaiseNice()
{
    const pid_t tid = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current - HighestNiceStep);
}

bool EnterRealTime()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace

TThread::~TThread()
{
    WaitFor();
}

void TThread::Resume()
{
    thread_ = std::thread(&TThread::Run, this);
}

void TThread::WaitFor()
{
    if (thread_.joinable())
        thread_.join();
}

void TThread::ApplyPriority() const
{
    if (priority_ == THREAD_PRIORITY_TIME_CRITICAL && EnterRealTime())
        return;
    if (priority_ >= THREAD_PRIORITY_HIGHEST)
        RaiseNice();
}

void TThread::Run()
{
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        // Handed over as a request that raises it again on the window's thread, which
        // shows an error from a request in the last-resort box.
        fatalException_ = std::current_exception();
        if (!Dispatch([error = fatalException_] { std::rethrow_exception(error); }))
            ReportAndEnd(fatalException_);
    }
    finished_.store(true, std::memory_order_release);
}
