// SPDX-License-Identifier: GPL-3.0-or-later
// Sampling runs against a scripted port, with requests carried by a queue that the test
// thread drains in place of the window's event loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Dispatcher.h"
#include "sampling/DelayProcs2.h"
#include "sampling/SampleTimes.h"
#include "sampling/TThreadMy.h"
#include "tests/engine/ScriptedPort.h"
#include "tests/support/QueuedRequests.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using namespace std::chrono_literals;

// The window as a run sees it: records each request in the order it is carried out.
class RecordingWindow : public TRunRequests {
public:
    std::vector<std::string> requests;

    void SetButtonEnabled(TRunButton button, bool enabled) override
    {
        static const char* const names[] = {"Wait", "Stop", "Dump", "Immediate"};
        requests.push_back(std::string(names[static_cast<int>(button)]) + (enabled ? "+" : "-"));
    }
    void ChartUpdate(std::uint16_t pointCount) override
    {
        requests.push_back("Chart " + std::to_string(pointCount));
        if (onChart)
            onChart();
    }
    std::function<void()> onChart;  // what the window does when it draws the chart
};

class SamplingRun : public ::testing::Test {
protected:
    void SetUp() override { std::memset(SampleBuffer, 0xAA, SampleBufferSize); }

    // Starts a run the way the window does, but keeps the object so the test can wait for it.
    std::unique_ptr<TThreadMy> Start(TRunMode mode, TRunParams params)
    {
        auto run = std::make_unique<TThreadMy>(params, ScriptedPort::Read, window);
        run->Mode = mode;
        run->Resume();
        return run;
    }

    void Finish(TThreadMy& run)
    {
        run.WaitFor();
        queue.RunPending();
    }

    // Drains requests until `request` has been carried out, or ten seconds have passed
    // (a bound for a hang only: a loaded machine under a sanitizer may take seconds).
    bool AwaitRequest(const std::string& request)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            queue.WaitAndRun(10ms);
            for (const auto& r : window.requests)
                if (r == request)
                    return true;
        }
        return false;
    }

    TQueuedRequests queue;
    RecordingWindow window;
};

std::vector<std::uint8_t> Buffer(std::size_t from, std::size_t count)
{
    return {SampleBuffer + from, SampleBuffer + from + count};
}

struct ModeCase {
    const char* what;
    TRunMode mode;
    int triggerBit;
    std::vector<std::uint8_t> script;
    std::vector<std::uint8_t> samples;  // what the run must store
    std::vector<std::string> requests;
};

TEST_F(SamplingRun, EachModeStoresFreshReadsAfterTheTrigger)
{
    const std::vector<std::string> afterWait = {"Stop+", "Chart 3", "Stop-", "Dump+", "Immediate+", "Wait+"};
    const ModeCase cases[] = {
        {"low level on bit 3 after three polls",
         rmWaitLow,
         3,
         {0x08, 0xFF, 0x08, 0xF7, 0x11, 0x22, 0x33},
         {0x11, 0x22, 0x33},
         afterWait},
        {"high level on bit 7", rmWaitHigh, 7, {0x7F, 0x00, 0x80, 0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}, afterWait},
        {"low level already there: a single poll",
         rmWaitLow,
         5,
         {0x00, 0x21, 0x22, 0x23},
         {0x21, 0x22, 0x23},
         afterWait},
        {"immediate: the first read is the first sample",
         rmImmediate,
         3,
         {0x08, 0x09, 0x0A},
         {0x08, 0x09, 0x0A},
         {"Chart 3", "Dump+", "Wait+", "Immediate+"}},
    };
    for (const auto& c : cases) {
        ScriptedPort::Load(c.script);
        window.requests.clear();
        auto run = Start(c.mode, {0, 3, c.triggerBit, LptBase278});
        Finish(*run);
        EXPECT_EQ(Buffer(0, 3), c.samples) << c.what;
        EXPECT_EQ(window.requests, c.requests) << c.what;
        EXPECT_EQ(ScriptedPort::reads.load(), c.script.size()) << c.what;
    }
}

// The times buffer is the worker's until its chart request, then the window's: read here
// while that request is carried out, before the worker is waited for, so that the request
// queue is the only hand-over (ThreadSanitizer watches it). The same buffer serves the next
// run at another interval.
TEST_F(SamplingRun, TheTimesReachTheWindowWithTheChartRequestRunAfterRun)
{
    ReadTimerFrequency();
    TSampleTimes times(MaxSampleCount, 0, TimerFrequency);
    for (const std::int32_t interval : {300, 100}) {
        SCOPED_TRACE(interval);
        ScriptedPort::Load({0x08, 0x10, 0x20, 0x40, 0x80});
        window.requests.clear();
        std::vector<std::uint64_t> periods;
        window.onChart = [&] {
            std::uint64_t previous = 0;
            times.ForEachNanoseconds(5, [&](std::size_t i, std::uint64_t ns) {
                if (i > 0)
                    periods.push_back(ns - previous);
                previous = ns;
            });
        };
        auto run =
            std::make_unique<TThreadMy>(TRunParams{interval, 5, 3, LptBase278}, ScriptedPort::Read, window, &times);
        run->Mode = rmImmediate;
        run->Resume();
        ASSERT_TRUE(AwaitRequest("Chart 5"));
        ASSERT_EQ(periods.size(), 4u);
        for (const std::uint64_t period : periods)
            EXPECT_GE(period, static_cast<std::uint64_t>(interval) * 1000 - 1) << "each sample waited its interval";
        EXPECT_EQ(times.FirstUnknownTime(), std::nullopt);
        Finish(*run);
        window.onChart = nullptr;
    }
}

TEST_F(SamplingRun, AStopDuringTheWaitCapturesAllSamples)
{
    ScriptedPort::Load({0xFF, 0xFF, 0xFF});  // bit 3 never reads 0
    auto run = Start(rmWaitLow, {0, 5, 3, LptBase278});
    ASSERT_TRUE(AwaitRequest("Stop+"));
    run->StopRequested = true;
    Finish(*run);
    EXPECT_THAT(Buffer(0, 5), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
    EXPECT_THAT(window.requests, ElementsAre("Stop+", "Chart 5", "Stop-", "Dump+", "Immediate+", "Wait+"));
}

TEST_F(SamplingRun, AStopDuringSamplingChangesNothing)
{
    ScriptedPort::Load({1, 2, 3, 4, 5, 6});
    static TThreadMy* current = nullptr;
    ScriptedPort::beforeRead = [](std::size_t index) {
        if (index == 2)
            current->StopRequested = true;
    };
    auto run = std::make_unique<TThreadMy>(TRunParams{0, 6, 3, LptBase278}, ScriptedPort::Read, window);
    current = run.get();
    run->Mode = rmImmediate;
    run->Resume();
    Finish(*run);
    EXPECT_THAT(Buffer(0, 6), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_THAT(window.requests, ElementsAre("Chart 6", "Dump+", "Wait+", "Immediate+"));
}

TEST_F(SamplingRun, ClearsTheTailButNeverTouchesTheLastIndex)
{
    ScriptedPort::Load({0x5A});
    auto longRun = Start(rmImmediate, {0, MaxSampleCount, 3, LptBase278});
    Finish(*longRun);
    EXPECT_EQ(Buffer(0, MaxSampleCount), std::vector<std::uint8_t>(MaxSampleCount, 0x5A));
    EXPECT_EQ(SampleBuffer[65535], 0xAA);

    ScriptedPort::Load({0x77});
    window.requests.clear();
    auto shortRun = Start(rmImmediate, {0, 1, 3, LptBase278});
    Finish(*shortRun);
    EXPECT_EQ(SampleBuffer[0], 0x77);
    EXPECT_EQ(Buffer(1, MaxSampleCount - 1), std::vector<std::uint8_t>(MaxSampleCount - 1, 0));
    EXPECT_EQ(SampleBuffer[65535], 0xAA);
    EXPECT_THAT(window.requests, ElementsAre("Chart 1", "Dump+", "Wait+", "Immediate+"));
}

TEST_F(SamplingRun, TheChartGetsAtMost999Points)
{
    const std::pair<std::uint16_t, std::string> cases[] = {
        {998, "Chart 998"}, {999, "Chart 999"}, {1000, "Chart 999"}, {MaxSampleCount, "Chart 999"}};
    for (const auto& [count, chart] : cases) {
        ScriptedPort::Load({0x10});
        window.requests.clear();
        auto run = Start(rmImmediate, {0, count, 3, LptBase278});
        Finish(*run);
        ASSERT_FALSE(window.requests.empty());
        EXPECT_EQ(window.requests.front(), chart) << count;
        EXPECT_EQ(ScriptedPort::reads.load(), count);
    }
}

TEST_F(SamplingRun, ReadsTheStatusRegisterOfThePortItWasStartedWith)
{
    const std::pair<std::uint16_t, std::uint32_t> cases[] = {
        {LptBase378, 0x379}, {LptBase278, 0x279}, {LptBase3BC, 0x3BD}};
    for (const auto& [base, status] : cases) {
        ScriptedPort::Load({0x00});
        // Choosing another port during the run has no effect on it.
        ScriptedPort::beforeRead = [](std::size_t) { PortBase = LptBase3BC; };
        PortBase = base;
        auto run = Start(rmWaitLow, {0, 4, 3, PortBase});
        Finish(*run);
        EXPECT_EQ(ScriptedPort::lastAddress.load(), status);
        EXPECT_FALSE(ScriptedPort::sawOtherAddress.load());
    }
    PortBase = LptBase278;
}

TEST_F(SamplingRun, AStopAfterTheRunHasEndedChangesNothing)
{
    ScriptedPort::Load({0x00});
    SamplerThread = std::make_unique<TThreadMy>(TRunParams{0, 10, 3, LptBase278}, ScriptedPort::Read, window);
    SamplerThread->SetPriority(THREAD_PRIORITY_HIGHEST);
    SamplerThread->Mode = rmWaitLow;
    SamplerThread->Resume();
    ASSERT_TRUE(AwaitRequest("Wait+"));
    SamplerThread->WaitFor();
    EXPECT_TRUE(SamplerThread->Finished());
    // The run stays in SamplerThread until the next start; the stop button may still be pressed.
    SamplerThread->StopRequested = true;
    queue.RunPending();
    EXPECT_EQ(ScriptedPort::reads.load(), 11u);
    EXPECT_EQ(window.requests.size(), 6u);
    SamplerThread.reset();
}

// A port read that holds until the run is abandoned (which sets the stop flag too) and then
// raises: a run's error may come at any moment, the abandon's among them.
std::uint8_t ReadThatFailsOnceAbandoned(std::uint32_t)
{
    while (!SamplerThread->StopRequested.load())
        std::this_thread::sleep_for(1ms);
    throw std::runtime_error("the port failed");
}

TEST_F(SamplingRun, AnErrorThatEndsTheRunIsHandedOverBeforeTheRunCountsAsFinished)
{
    std::vector<bool> finishedAtEachHandOver;
    InstallDispatcher([&](TRequest request) {
        finishedAtEachHandOver.push_back(SamplerThread->Finished());
        queue.Post(std::move(request));
    });
    SamplerThread = std::make_unique<TThreadMy>(TRunParams{0, 10, 3, LptBase278}, ReadThatFailsOnceAbandoned, window);
    SamplerThread->Mode = rmWaitLow;
    SamplerThread->Resume();
    ASSERT_TRUE(AwaitRequest("Stop+"));

    // As the window does at its close: abandon, wait, then look for the error.
    SamplerThread->Abandon();
    SamplerThread->WaitFor();
    EXPECT_TRUE(SamplerThread->FatalException()) << "the error is there once the wait is over";
    EXPECT_EQ(finishedAtEachHandOver, (std::vector<bool>{false, false})) << "the stop button's request, the error";
    EXPECT_THROW(queue.RunPending(), std::runtime_error);
    SamplerThread.reset();
}

// An abandon must end the run promptly wherever it is, with no read after it has ended
// and no further request to the window.
class AbandonedRun : public SamplingRun {
protected:
    // An abandon that did not reach the run would leave it waiting or sampling far longer.
    static bool EndsWithinTenSeconds(const TThreadMy& run)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!run.Finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return run.Finished();
    }

    void AbandonAndExpectPromptEnd(TThreadMy& run)
    {
        run.Abandon();
        EXPECT_TRUE(EndsWithinTenSeconds(run));
        const std::size_t readsAtEnd = ScriptedPort::reads.load();
        run.WaitFor();
        queue.RunPending();
        EXPECT_EQ(ScriptedPort::reads.load(), readsAtEnd);
        for (const auto& r : window.requests)
            EXPECT_NE(r.rfind("Chart", 0), 0u) << "no chart after an abandon";
    }
};

TEST_F(AbandonedRun, InATriggerWaitThatNeverEnds)
{
    ScriptedPort::Load({0xFF});
    auto run = Start(rmWaitLow, {0, 100, 3, LptBase278});
    ASSERT_TRUE(AwaitRequest("Stop+"));
    AbandonAndExpectPromptEnd(*run);
    EXPECT_THAT(window.requests, ElementsAre("Stop+"));
}

TEST_F(AbandonedRun, InsideTheLongestDelay)
{
    ScriptedPort::Load({0x42});
    auto run = Start(rmImmediate, {MaxInterval, 2, 3, LptBase278});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ScriptedPort::reads.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(ScriptedPort::reads.load(), 1u);
    AbandonAndExpectPromptEnd(*run);
    EXPECT_EQ(ScriptedPort::reads.load(), 1u);
    EXPECT_TRUE(window.requests.empty());
}

TEST_F(AbandonedRun, BeforeItStarted)
{
    ScriptedPort::Load({0x00});
    auto run = std::make_unique<TThreadMy>(TRunParams{0, 10, 3, LptBase278}, ScriptedPort::Read, window);
    run->Mode = rmWaitLow;
    run->Abandon();
    run->Resume();
    EXPECT_TRUE(EndsWithinTenSeconds(*run));
    run->WaitFor();
    queue.RunPending();
    EXPECT_EQ(ScriptedPort::reads.load(), 0u);
    EXPECT_TRUE(window.requests.empty());
}

}  // namespace
