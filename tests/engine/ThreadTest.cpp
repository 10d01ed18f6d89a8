// SPDX-License-Identifier: GPL-3.0-or-later
// The thread object: suspended until resumed, one OS thread each, the priority it was
// given, its end, a creation the system refuses, and errors that escape its run method.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "runtime/Dispatcher.h"
#include "runtime/TThread.h"
#include "tests/support/FailingThreadCreation.h"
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

TEST(Thread, OneThatCannotBeCreatedRaisesTheSystemsErrorAndStaysUnstarted)
{
    ProbeThread probe;
    FailNextThreadCreation(EAGAIN);
    try {
        probe.Resume();
        ADD_FAILURE() << "Resume returned";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
        EXPECT_STREQ(e.what(), "Resource temporarily unavailable");
    }
    probe.WaitFor();  // returns at once
    EXPECT_FALSE(probe.ran.load());
    EXPECT_FALSE(probe.Finished());
}

class FailingThread : public TThread {
protected:
    void Execute() override { throw std::runtime_error("worker failed"); }
};

// The error comes to the window's thread as a request that raises it there; the thread is
// finished only once that request has been handed over.
TEST(Thread, AnErrorThatEscapesTheRunMethodIsHandedOverBeforeTheThreadCountsAsFinished)
{
    FailingThread thread;
    TRequestQueue queue;
    std::atomic<bool> finishedAtTheHandOver{true};
    InstallDispatcher([&](TRequest request) {
        finishedAtTheHandOver = thread.Finished();
        queue.Post(std::move(request));
    });
    thread.Resume();
    thread.WaitFor();
    InstallDispatcher(nullptr);

    EXPECT_FALSE(finishedAtTheHandOver.load());
    EXPECT_TRUE(thread.Finished());
    ASSERT_TRUE(thread.FatalException());
    try {
        queue.RunPending();
        ADD_FAILURE() << "the request did not raise the error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "worker failed");
    }
}

TEST(ThreadDeathTest, WithoutAWindowsThreadAnEscapedErrorEndsTheProcessWithItsText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FailingThread thread;
            thread.Resume();
            thread.WaitFor();
        },
        testing::ExitedWithCode(1), "uncaught error on a worker thread: worker failed");
}

}  // namespace
