#include "TThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// How much a raised thread lowers its nice value (where RLIMIT_NICE or CAP_SYS_NICE allows).
constexpr int HighestNiceStep = 5;

void ReportAndEnd(std::exception_ptr error)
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

TUncaughtErrorHandler uncaughtErrorHandler = ReportAndEnd;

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

void SetUncaughtErrorHandler(TUncaughtErrorHandler handler)
{
    uncaughtErrorHandler = handler ? handler : ReportAndEnd;
}

TThread::~TThread()
{
    if (thread_.joinable())
        thread_.join();
}

void TThread::Resume()
{
    // A self-freeing thread is detached before it can run, so that its object never
    // holds a joinable std::thread when it deletes itself.
    const bool freeOnTerminate = FreeOnTerminate;
    std::thread thread(Run, this, freeOnTerminate);
    if (freeOnTerminate)
        thread.detach();
    else
        thread_ = std::move(thread);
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

void TThread::Run(TThread* self, bool freeOnTerminate)
{
    self->ApplyPriority();
    try {
        self->Execute();
    } catch (...) {
        uncaughtErrorHandler(std::current_exception());
    }
    if (freeOnTerminate)
        delete self;
}
