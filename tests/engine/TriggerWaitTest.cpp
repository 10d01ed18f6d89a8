// SPDX-License-Identifier: GPL-3.0-or-later
// A logic analyzer's trigger on its own: the pattern's masks judged on pairs of reads, the
// pre-trigger ring, and the pattern wait against a scripted port and a scripted counter.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "sampling/DelayProcs2.h"
#include "sampling/PretriggerRing.h"
#include "sampling/RunLoops.h"
#include "sampling/TCaptureRun.h"
#include "tests/engine/ScriptedPort.h"

using ::testing::ElementsAreArray;

namespace {

constexpr std::uint8_t Error = 0x08, Online = 0x10, Ack = 0x40, Busy = 0x80;

TTriggerPattern Levels(std::uint8_t mask, std::uint8_t value)
{
    return {mask, value, 0, 0, 0};
}

TEST(TriggerPattern, JudgesLevelsAndEdgesAgainstThePreviousRead)
{
    const struct {
        const char* what;
        TTriggerPattern pattern;
        std::uint8_t previous;
        std::uint8_t read;
        bool met;
    } cases[] = {
        {"a level met, other bits free", Levels(Busy, Busy), 0x00, 0xFF, true},
        {"a level not met", Levels(Busy, Busy), 0xFF, 0x7F, false},
        {"two levels, one not met", Levels(Busy | Ack, Ack), 0x00, 0xC0, false},
        {"two levels met", Levels(Busy | Ack, Ack), 0x00, 0x47, true},
        {"rising", {0, 0, Ack, 0, 0}, 0x00, Ack, true},
        {"rising needs 0 before", {0, 0, Ack, 0, 0}, Ack, Ack, false},
        {"falling is not rising", {0, 0, Ack, 0, 0}, Ack, 0x00, false},
        {"falling", {0, 0, 0, Error, 0}, Error | Busy, Busy, true},
        {"falling needs 1 before", {0, 0, 0, Error, 0}, 0x00, 0x00, false},
        {"either edge up", {0, 0, 0, 0, Online}, 0x00, Online, true},
        {"either edge down", {0, 0, 0, 0, Online}, Online, 0x00, true},
        {"either edge, no change", {0, 0, 0, 0, Online}, Online, Online | Busy, false},
        {"falling AND a level, both", {Ack, Ack, 0, Error, 0}, Error | Ack, Ack, true},
        {"falling AND a level, only the edge", {Ack, Ack, 0, Error, 0}, Error, 0x00, false},
        {"falling AND a level, only the level", {Ack, Ack, 0, Error, 0}, Ack, Ack, false},
        {"two edges at once", {0, 0, Busy, Error, 0}, Error, Busy, true},
        {"two edges, one late", {0, 0, Busy, Error, 0}, Error, Error | Busy, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pattern.Met(c.previous, c.read), c.met) << c.what;
}

TEST(TriggerPattern, OnlyLevelsCanMeetTheFirstRead)
{
    EXPECT_TRUE(Levels(Busy, 0).MetFirst(0x7F));
    EXPECT_FALSE(Levels(Busy, 0).MetFirst(0xFF));
    EXPECT_FALSE((TTriggerPattern{Busy, 0, 0, 0, Ack}).MetFirst(0x00)) << "an edge needs a read before it";
    EXPECT_FALSE((TTriggerPattern{0, 0, 0, Error, 0}).MetFirst(0x00));
}

std::vector<std::pair<std::uint8_t, std::int64_t>> Contents(const TPretriggerRing& ring)
{
    std::vector<std::pair<std::uint8_t, std::int64_t>> kept;
    ring.ForEachOldestFirst([&](TSample read, std::int64_t tick) { kept.emplace_back(read, tick); });
    return kept;
}

TEST(PretriggerRing, KeepsTheLastCapacityReadsOldestFirst)
{
    const struct {
        std::size_t capacity;
        int kept;
    } cases[] = {{3, 0}, {3, 2}, {3, 3}, {3, 4}, {3, 8}, {1, 5}, {0, 4}};
    for (const auto& c : cases) {
        TPretriggerRing ring(c.capacity);
        for (int i = 0; i < c.kept; ++i)
            ring.Keep(static_cast<std::uint8_t>(10 + i), 1000 + i);
        std::vector<std::pair<std::uint8_t, std::int64_t>> expected;
        for (int i = std::max(0, c.kept - static_cast<int>(c.capacity)); i < c.kept; ++i)
            expected.emplace_back(static_cast<std::uint8_t>(10 + i), 1000 + i);
        EXPECT_EQ(ring.Count(), expected.size()) << c.capacity << "/" << c.kept;
        EXPECT_EQ(Contents(ring), expected) << c.capacity << "/" << c.kept;
    }
}

// A counter that advances 100 ticks at each reading: with an interval of 0, each delay
// reads it once, so the n-th read of the port (from 0) has the tick 100 (n + 1).
struct SteppingCounter {
    static inline std::int64_t now = 0;
    static std::int64_t Frequency() { return 1000000000; }
    static std::int64_t Read() { return now += 100; }
};

class PatternWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        SteppingCounter::now = 0;
        SetCounterSource({SteppingCounter::Frequency, SteppingCounter::Read});
        ReadTimerFrequency();
    }
    void TearDown() override
    {
        SetCounterSource(MonotonicCounter());
        ReadTimerFrequency();
    }

    TPatternRead Wait(const TTriggerPattern& pattern, std::int32_t interval = 0)
    {
        return WaitForPattern(ScriptedPort::Read, 0x379, pattern, interval, stop,
                              [&](TSample read, std::int64_t tick) { kept.emplace_back(read, tick); });
    }

    static inline std::atomic<bool>* stopNow = nullptr;
    std::atomic<bool> stop{false};
    std::vector<std::pair<std::uint8_t, std::int64_t>> kept;
};

TEST_F(PatternWait, EndsAtTheFirstReadThatMeetsEveryConditionKeepingTheReadsBefore)
{
    const struct {
        const char* what;
        TTriggerPattern pattern;
        std::vector<std::uint8_t> script;
        std::size_t trigger;  // the index of the trigger read
    } cases[] = {
        {"levels met by the first read", Levels(Busy | Ack, Busy), {0x80, 0x00}, 0},
        {"an edge never on the first read", {0, 0, Ack, 0, 0}, {Ack, Ack, 0x00, Ack}, 3},
        {"falling /ERROR AND ACK at 1, each alone earlier",
         {Ack, Ack, 0, Error, 0},
         {Error, 0x00, Ack, Error | Ack, Error | Ack, Ack},
         5},
        {"either edge on BUSY", {0, 0, 0, 0, Busy}, {0x47, 0x47, 0x47, 0xC7}, 3},
    };
    for (const auto& c : cases) {
        ScriptedPort::Load(c.script);
        SteppingCounter::now = 0;
        kept.clear();
        const TPatternRead met = Wait(c.pattern);
        EXPECT_TRUE(met.Met) << c.what;
        EXPECT_EQ(met.Value, c.script[c.trigger]) << c.what;
        EXPECT_EQ(met.Tick, static_cast<std::int64_t>(100 * (c.trigger + 1))) << c.what;
        EXPECT_EQ(ScriptedPort::reads.load(), c.trigger + 1) << c.what;
        std::vector<std::pair<std::uint8_t, std::int64_t>> before;
        for (std::size_t i = 0; i < c.trigger; ++i)
            before.emplace_back(c.script[i], static_cast<std::int64_t>(100 * (i + 1)));
        EXPECT_EQ(kept, before) << c.what;
    }
}

TEST_F(PatternWait, AStopHandsBackTheReadWhoseDelayItCutShortUnkept)
{
    ScriptedPort::Load({1, 2, 3, 4, 5, 6});
    ScriptedPort::beforeRead = [](std::size_t index) {
        if (index == 3)
            stopNow->store(true);
    };
    stopNow = &stop;
    const TPatternRead met = Wait(Levels(Busy, Busy));
    EXPECT_FALSE(met.Met);
    EXPECT_EQ(met.Value, 4);
    EXPECT_EQ(met.Tick, 400);
    EXPECT_EQ(ScriptedPort::reads.load(), 4u);
    EXPECT_EQ(kept, (std::vector<std::pair<std::uint8_t, std::int64_t>>{{1, 100}, {2, 200}, {3, 300}}));
}

TEST_F(PatternWait, ReadsAtTheIntervalThroughTheSamplingDelay)
{
    SetCounterSource(MonotonicCounter());
    ReadTimerFrequency();
    ScriptedPort::Load({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, Busy});
    const TPatternRead met = Wait({0, 0, Busy, 0, 0}, 20);
    ASSERT_TRUE(met.Met);
    ASSERT_EQ(kept.size(), 10u);
    kept.emplace_back(met.Value, met.Tick);
    for (std::size_t i = 1; i < kept.size(); ++i)
        EXPECT_GE(kept[i].second - kept[i - 1].second, 20000) << "read " << i << " waited its interval";
}

}  // namespace

namespace {

TEST(PatternCapture, HoldsThePretriggerReadsTheTriggerReadAndThoseAfterIt)
{
    ReadTimerFrequency();
    const struct {
        const char* what;
        TTriggerPattern pattern;
        std::size_t pretrigger;
        std::size_t count;
        std::vector<std::uint8_t> script;
        std::vector<std::uint8_t> samples;
        std::size_t trigger;
    } cases[] = {
        {"a full ring", {0, 0, Busy, 0, 0}, 2, 5, {1, 2, 3, 4, Busy, 5, 6, 7}, {3, 4, Busy, 5, 6}, 2},
        {"no ring", {0, 0, Busy, 0, 0}, 0, 3, {1, 2, Busy, 5, 6, 7}, {Busy, 5, 6}, 0},
        {"a ring not yet full", {0, 0, Busy, 0, 0}, 4, 6, {1, Busy, 5, 6, 7}, {1, Busy, 5}, 1},
        {"the trigger as the last sample", Levels(Ack, Ack), 3, 4, {1, 2, 3, 4, Ack, 9}, {2, 3, 4, Ack}, 3},
    };
    for (const auto& c : cases) {
        ScriptedPort::Load(c.script);
        TCaptureRun run({0, c.count, rmImmediate, 3, LptBase378}, ScriptedPort::Read,
                        TPatternTrigger{c.pattern, c.pretrigger});
        EXPECT_TRUE(run.Waiting()) << c.what;
        run.Resume();
        run.WaitFor();
        EXPECT_EQ(std::vector<std::uint8_t>(run.Samples(), run.Samples() + run.Taken()), c.samples) << c.what;
        EXPECT_EQ(run.TriggerIndex(), c.trigger) << c.what;
        EXPECT_FALSE(run.TriggerInterrupted()) << c.what;
        EXPECT_EQ(ScriptedPort::lastAddress.load(), 0x379u) << c.what;
        std::uint64_t previous = 0;
        bool ordered = true;
        run.Times().ForEachNanoseconds(run.Taken(), [&](std::size_t i, std::uint64_t ns) {
            ordered = ordered && (i == 0 ? ns == 0 : ns > previous);
            previous = ns;
        });
        EXPECT_TRUE(ordered) << c.what;
    }
}

TEST(PatternCapture, AnInterruptInTheWaitTakesTheTriggersPlaceAndAnEndWithoutTriggerCapturesNothing)
{
    ReadTimerFrequency();
    for (const bool interrupt : {true, false}) {
        ScriptedPort::Load({7});
        TCaptureRun run({5, 10, rmImmediate, 3, LptBase378}, ScriptedPort::Read,
                        TPatternTrigger{Levels(Busy, Busy), 4});
        run.Resume();
        while (ScriptedPort::reads.load() < 20)
            std::this_thread::yield();
        EXPECT_TRUE(run.Waiting());
        EXPECT_GT(run.Judged(), 0u);
        EXPECT_TRUE(interrupt ? run.Interrupt() : run.EndWaitWithoutTrigger());
        EXPECT_FALSE(run.EndWaitWithoutTrigger()) << "the wait is over";
        run.WaitFor();
        if (interrupt) {
            EXPECT_EQ(run.Taken(), 4u + 10u - 4u);
            EXPECT_EQ(run.TriggerIndex(), 4u);
            EXPECT_TRUE(run.TriggerInterrupted());
        } else {
            EXPECT_EQ(run.Taken(), 0u);
        }
    }
}

}  // namespace
