// The thread object: suspended until resumed, one OS thread each, the priority it was
// given, freeing itself, and errors that escape its run method.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "runtime/TThread.h"
#include "tests/support/SchedulingRights.h"

namespace {

using namespace std::chrono_literals;

// Records, from inside its run method, the thread it ran on and how it was scheduled.
class ProbeThread : public TThread {
public:
    std::atomic<bool> ran{false};
    std::thread::id id;
    int policy = -1;
    int nice = 0;
    static inline std::atomic<int> destroyed{0};
    ~ProbeThread() override { ++destroyed; }

protected:
    void Execute() override
    {
        id = std::this_thread::get_id();
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        ran = true;
    }
};

TEST(Thread, StaysSuspendedUntilResumedAndRunsOnANewThread)
{
    ProbeThread probe;
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(probe.ran.load());
    probe.Resume();
    probe.WaitFor();
    EXPECT_TRUE(probe.ran.load());
    EXPECT_NE(probe.id, std::this_thread::get_id());
}

TEST(Thread, AppliesThePriorityItWasGiven)
{
    const int baseNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const bool lowerNice = MayLowerNice();
    const bool fifo = MayUseRealTime();
    struct Case {
        int priority;
        int policy;
        int nice;
    } const cases[] = {
        {THREAD_PRIORITY_NORMAL, SCHED_OTHER, baseNice},
        {THREAD_PRIORITY_HIGHEST, SCHED_OTHER, lowerNice ? baseNice - 5 : baseNice},
        // Refused real-time scheduling falls back to the raised normal priority.
        {THREAD_PRIORITY_TIME_CRITICAL, fifo ? SCHED_FIFO : SCHED_OTHER,
         fifo ? baseNice : (lowerNice ? baseNice - 5 : baseNice)},
    };
    for (const auto& c : cases) {
        ProbeThread probe;
        probe.SetPriority(c.priority);
        EXPECT_EQ(probe.Priority(), c.priority);
        probe.Resume();
        probe.WaitFor();
        EXPECT_EQ(probe.policy, c.policy) << c.priority;
        if (c.policy == SCHED_OTHER) {
            EXPECT_EQ(probe.nice, c.nice) << c.priority;
        }
    }
}

TEST(Thread, FreesItselfWhenAskedTo)
{
    const int before = ProbeThread::destroyed.load();
    auto* probe = new ProbeThread;
    probe->FreeOnTerminate = true;
    probe->Resume();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (ProbeThread::destroyed.load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ProbeThread::destroyed.load(), before + 1);
}

class FailingThread : public TThread {
protected:
    void Execute() override { throw std::runtime_error("worker failed"); }
};

std::atomic<bool> errorReported{false};

TEST(Thread, AnErrorThatEscapesTheRunMethodReachesTheHandler)
{
    SetUncaughtErrorHandler([](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::runtime_error& e) {
            errorReported = std::string(e.what()) == "worker failed";
        }
    });
    FailingThread thread;
    thread.Resume();
    thread.WaitFor();
    SetUncaughtErrorHandler(nullptr);
    EXPECT_TRUE(errorReported.load());
}

}  // namespace
