// SPDX-License-Identifier: GPL-3.0-or-later
// Captures without a window against a scripted port: the wait, the samples past 65535,
// their times, and the operator's interrupt and abandon in each phase.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sampling/DelayProcs2.h"
#include "sampling/TCaptureRun.h"
#include "tests/engine/ScriptedPort.h"
#include "tests/support/Eventually.h"
#include "tests/support/SchedulingRights.h"

namespace {

class CaptureRun : public ::testing::Test {
protected:
    void SetUp() override { ReadTimerFrequency(); }

    std::unique_ptr<TCaptureRun> Start(const TCaptureParams& params, int priority = THREAD_PRIORITY_NORMAL)
    {
        auto run = std::make_unique<TCaptureRun>(params, ScriptedPort::Read);
        current = run.get();
        run->SetPriority(priority);
        run->Resume();
        return run;
    }

    static std::vector<std::uint8_t> Samples(const TCaptureRun& run)
    {
        return {run.Samples(), run.Samples() + run.Taken()};
    }

    static inline TCaptureRun* current = nullptr;
};

TEST_F(CaptureRun, TakesCountsBeyondTheWindowsLimitWithEveryTimeInOrder)
{
    constexpr std::size_t Count = 200003;
    std::vector<std::uint8_t> script(Count);
    for (std::size_t i = 0; i < Count; ++i)
        script[i] = static_cast<std::uint8_t>(i * 7);
    ScriptedPort::Load(script);
    auto run = Start({0, Count, rmImmediate, 3, LptBase378});
    run->WaitFor();
    EXPECT_EQ(run->Taken(), Count);
    EXPECT_EQ(run->Progress(), Count);
    EXPECT_EQ(Samples(*run), script);
    EXPECT_EQ(ScriptedPort::reads.load(), Count);
    EXPECT_EQ(ScriptedPort::lastAddress.load(), 0x379u);
    std::uint64_t previous = 0;
    bool ordered = true;
    run->Times().ForEachNanoseconds(run->Taken(), [&](std::size_t i, std::uint64_t ns) {
        ordered = ordered && (i == 0 ? ns == 0 : ns >= previous);
        previous = ns;
    });
    EXPECT_TRUE(ordered);
}

TEST_F(CaptureRun, SamplesAfterTheTriggerLevel)
{
    const struct {
        const char* what;
        TRunMode mode;
        int bit;
        std::vector<std::uint8_t> script;
        std::vector<std::uint8_t> samples;
    } cases[] = {
        {"bit 7 at 1 after three polls", rmWaitHigh, 7, {0x00, 0x7F, 0x80, 1, 2, 3}, {1, 2, 3}},
        {"bit 4 at 0 at once", rmWaitLow, 4, {0xEF, 4, 5, 6}, {4, 5, 6}},
        {"immediate", rmImmediate, 3, {9, 8, 7}, {9, 8, 7}},
    };
    for (const auto& c : cases) {
        ScriptedPort::Load(c.script);
        auto run = Start({0, 3, c.mode, c.bit, LptBase278});
        run->WaitFor();
        EXPECT_EQ(Samples(*run), c.samples) << c.what;
        EXPECT_EQ(ScriptedPort::reads.load(), c.script.size()) << c.what;
    }
}

TEST_F(CaptureRun, AnInterruptWhileSamplingEndsAtTheSampleReached)
{
    ScriptedPort::Load({10, 11, 12, 13, 14, 15, 16, 17});
    static bool endedTheWait = true;
    ScriptedPort::beforeRead = [](std::size_t index) {
        if (index == 4)
            endedTheWait = current->Interrupt();
    };
    auto run = Start({0, 8, rmImmediate, 3, LptBase278});
    run->WaitFor();
    EXPECT_FALSE(endedTheWait);
    EXPECT_EQ(Samples(*run), (std::vector<std::uint8_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(ScriptedPort::reads.load(), 5u);
}

TEST_F(CaptureRun, AnInterruptWhileWaitingCapturesAllSamplesAtOnce)
{
    ScriptedPort::Load({0xFF});  // bit 3 never reads 0
    auto run = Start({0, 1000, rmWaitLow, 3, LptBase278});
    ASSERT_TRUE(Eventually([] { return ScriptedPort::reads.load() > 100; }));
    EXPECT_TRUE(run->Waiting());
    EXPECT_TRUE(run->Interrupt());
    run->WaitFor();
    EXPECT_FALSE(run->Waiting());
    EXPECT_EQ(run->Taken(), 1000u);
}

TEST_F(CaptureRun, AnAbandonEndsItWithNoReadAfterwards)
{
    const struct {
        const char* what;
        TRunMode mode;
        std::int32_t interval;
        std::size_t readsBeforeAbandon;
    } cases[] = {
        {"in a wait that never ends", rmWaitLow, 0, 100},
        {"inside the longest delay", rmImmediate, MaxInterval, 1},
    };
    for (const auto& c : cases) {
        ScriptedPort::Load({0xFF});
        auto run = Start({c.interval, 50, c.mode, 3, LptBase278});
        ASSERT_TRUE(Eventually([&] { return ScriptedPort::reads.load() >= c.readsBeforeAbandon; })) << c.what;
        run->Abandon();
        ASSERT_TRUE(Eventually([&] { return run->Finished(); })) << c.what;
        const std::size_t readsAtEnd = ScriptedPort::reads.load();
        run->WaitFor();
        EXPECT_EQ(ScriptedPort::reads.load(), readsAtEnd) << c.what;
        EXPECT_LE(run->Taken(), 1u) << c.what;
    }
}

TEST_F(CaptureRun, RunsOnTheRealTimeSchedulerWhenTimeCriticalWhereItMay)
{
    ScriptedPort::Load({0});
    auto critical = Start({0, 10, rmImmediate, 3, LptBase278}, THREAD_PRIORITY_TIME_CRITICAL);
    critical->WaitFor();
    EXPECT_EQ(critical->RanRealTime(), MayUseRealTime());
    auto highest = Start({0, 10, rmImmediate, 3, LptBase278}, THREAD_PRIORITY_HIGHEST);
    highest->WaitFor();
    EXPECT_FALSE(highest->RanRealTime());
}

}  // namespace
