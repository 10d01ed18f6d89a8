// SPDX-License-Identifier: GPL-3.0-or-later
// Captures without a window against a scripted port: the wait, the samples past 65535,
// their times, and the operator's interrupt and abandon in each phase.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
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

namespace {

// A recording's reads as its writer takes them: the ring's lead-in, then its slots, drained
// `pause` after each batch, checking at each look that the ring never holds more than its
// capacity.
struct TDrained {
    std::vector<std::uint8_t> Values;
    std::vector<std::int64_t> Ticks;
    std::size_t LeadIn = 0;
    std::size_t MostHeld = 0;
};
TDrained DrainRecording(TSampleRing& ring, std::chrono::microseconds pause)
{
    TDrained drained;
    bool ledIn = false;
    for (;;) {
        const bool ended = ring.Ended();
        const std::size_t readable = ring.Readable();
        drained.MostHeld = std::max({drained.MostHeld, readable, ring.Fill()});
        if (!ledIn && (readable > 0 || ended)) {
            ledIn = true;
            if (const TPretriggerRing* before = ring.LeadIn())
                before->ForEachOldestFirst([&](std::uint8_t value, std::int64_t tick) {
                    drained.Values.push_back(value);
                    drained.Ticks.push_back(tick);
                    ++drained.LeadIn;
                });
        }
        if (readable == 0 && ended)
            return drained;
        for (std::uint64_t i = ring.Read(); i < ring.Read() + readable; ++i) {
            drained.Values.push_back(ring.SampleAt(i));
            drained.Ticks.push_back(ring.TickAt(i));
        }
        ring.Release(readable);
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace

TEST_F(CaptureRun, AStopAnywhereAroundARecordingsTriggerNeverOverfillsItsRing)
{
    // 400 reads before the trigger, of which 300 are kept: more than the ring's 16 slots.
    constexpr std::size_t Before = 400;
    constexpr std::size_t Pretrigger = 300;
    std::vector<std::uint8_t> script;
    for (std::size_t i = 0; i < Before + 200; ++i)
        script.push_back(static_cast<std::uint8_t>((i < Before ? 0x00 : 0x80) | (i % 16) << 3));
    TTriggerPattern busy;
    busy.LevelMask = busy.LevelValue = 0x80;
    static std::size_t stopAt = 0;
    static bool abandon = false;
    for (std::size_t round = 0; round < 240; ++round) {
        stopAt = Before - 40 + round / 2;
        abandon = round % 2 == 1;
        SCOPED_TRACE("a stop before read " + std::to_string(stopAt) + (abandon ? " (abandon)" : " (interrupt)"));
        ScriptedPort::Load(script);
        ScriptedPort::beforeRead = [](std::size_t index) {
            if (index == stopAt)
                abandon ? current->Abandon() : static_cast<void>(current->Interrupt());
        };
        TSampleRing ring(16 * TSampleRing::SlotBytes);
        ASSERT_EQ(ring.Capacity(), 16u);
        TCaptureRun run({0, 1, rmImmediate, 3, LptBase278}, ScriptedPort::Read, TPatternTrigger{busy, Pretrigger},
                        &ring);
        current = &run;
        run.Resume();
        const TDrained drained = DrainRecording(ring, std::chrono::microseconds(round % 3 * 20));
        run.WaitFor();
        ASSERT_LE(drained.MostHeld, ring.Capacity());
        // The reads in order, each once: the last kept before the trigger read (a stop in the
        // wait keeps the read whose delay it cut short too), then the reads after it up to the
        // stop; an abandon in the wait records nothing.
        const bool inWait = stopAt <= Before;
        if (abandon && inWait) {
            EXPECT_TRUE(drained.Values.empty());
            continue;
        }
        const std::size_t keptUpTo = inWait ? stopAt + 1 : Before;  // past the last read kept
        ASSERT_EQ(drained.LeadIn, std::min(keptUpTo, Pretrigger));
        const std::size_t first = keptUpTo - drained.LeadIn;
        ASSERT_LE(first + drained.Values.size(), ScriptedPort::reads.load());
        for (std::size_t i = 0; i < drained.Values.size(); ++i) {
            ASSERT_EQ(drained.Values[i], script[first + i]) << i;
            if (i > 0) {
                ASSERT_GT(drained.Ticks[i], drained.Ticks[i - 1]) << i;
            }
        }
        EXPECT_EQ(drained.Values.size(), drained.LeadIn + (inWait ? 0 : stopAt - Before + 1));
    }
}
