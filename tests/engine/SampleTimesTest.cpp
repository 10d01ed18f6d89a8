// SPDX-License-Identifier: GPL-3.0-or-later
// Sample times as the sampling loop records them from the delay's own first reading, on a
// counter the test drives, against the full readings the test keeps aside.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "sampling/DelayProcs2.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"

namespace {

// A counter that advances by `step` ticks at every reading, and by `jump` more at the
// reading numbered `jumpAt` (a stall of the thread, a stopped process).
struct SteppingCounter {
    static inline std::int64_t frequency = 1000000000;
    static inline std::int64_t now = 0;
    static inline std::int64_t step = 0;
    static inline std::int64_t jumpAt = -1;
    static inline std::int64_t jump = 0;
    static inline std::int64_t readings = 0;

    static std::int64_t Frequency() { return frequency; }
    static std::int64_t Read()
    {
        now += step;
        if (readings++ == jumpAt)
            now += jump;
        return now;
    }
};

std::uint8_t AnyByte(std::uint32_t)
{
    return 0x5A;
}

struct TimesCase {
    const char* what;
    std::int64_t frequency;
    std::int32_t interval;
    std::int64_t start;  // the counter's first reading, less one step
    std::int64_t step;
    std::int64_t jumpAt;
    std::int64_t jump;
};

class SampleTimesFromTheLoop : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetCounterSource(MonotonicCounter());
        ReadTimerFrequency();
    }

    // Runs the loop over `count` samples on the case's counter; returns the times it
    // recovered, and in `truth` the ticks handed to the recorder, in full.
    std::vector<std::uint64_t> Run(const TimesCase& c, std::size_t count, std::vector<std::int64_t>& truth)
    {
        SteppingCounter::frequency = c.frequency;
        SteppingCounter::now = c.start;
        SteppingCounter::step = c.step;
        SteppingCounter::jumpAt = c.jumpAt;
        SteppingCounter::jump = c.jump;
        SteppingCounter::readings = 0;
        SetCounterSource({SteppingCounter::Frequency, SteppingCounter::Read});
        ReadTimerFrequency();

        TSampleTimes times(count, c.interval, TimerFrequency);
        std::vector<std::uint8_t> buffer(count);
        const std::atomic<bool> stop{false};
        truth.clear();
        TakeSamples(AnyByte, 0x279, buffer.data(), count, c.interval, stop, [&](std::size_t i, std::int64_t tick) {
            truth.push_back(tick);
            times.Record(i, tick);
        });
        std::vector<std::uint64_t> recovered;
        times.ForEachNanoseconds(count, [&](std::size_t, std::uint64_t ns) { recovered.push_back(ns); });
        EXPECT_FALSE(times.FirstUnknownTime()) << c.what;
        return recovered;
    }
};

TEST_F(SampleTimesFromTheLoop, RecoverEachSampleFromTheLowBitsOfTheDelaysFirstReading)
{
    constexpr std::int64_t Low32 = std::int64_t{1} << 32;
    const TimesCase cases[] = {
        {"back to back, the low bits wrapping during the run", 1000000000, 0, Low32 - 2000, 250, -1, 0},
        {"10 us with a 70 us stall", 1000000000, 10, 123456789, 900, 40, 70000},
        {"the longest interval, each gap above 2^32 ticks", 1000000000, MaxInterval, 5 * Low32 - 7, 7000000000, -1, 0},
        {"a stall just short of 2^32 ticks above the interval", 1000000000, 10, 1000, 1000, 30, Low32 - 2001},
        {"a stall of exactly 2^32 ticks above the interval", 1000000000, 10, 1000, 1000, 30, Low32},
        {"a stopped process: five seconds", 1000000000, 0, 77, 3, 12, 5000000000},
        {"a stall of three times 2^32 ticks at the longest interval", 1000000000, MaxInterval, 0, 6000000000, 9,
         3 * Low32 + 5},
    };
    std::vector<std::int64_t> truth;
    for (const auto& c : cases) {
        const std::size_t count = 40;
        const auto recovered = Run(c, count, truth);
        ASSERT_EQ(truth.size(), count) << c.what;
        ASSERT_EQ(recovered.size(), count) << c.what;
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(recovered[i], static_cast<std::uint64_t>(truth[i] - truth[0])) << c.what << ", sample " << i;
    }
}

TEST_F(SampleTimesFromTheLoop, ATickOfASlowerCounterIsConvertedToNanoseconds)
{
    // 3.5 ticks per microsecond: 7 ticks are 2 us; a 3 us delay waits 10 ticks.
    const TimesCase c{"3.5 MHz, 3 us", 3500000, 3, 1000, 7, -1, 0};
    std::vector<std::int64_t> truth;
    const auto recovered = Run(c, 5, truth);
    // Each delay reads at its start and twice more (7, 14 ticks on) before its 10 ticks are up;
    // the next delay's first reading is 7 ticks later still: 21 ticks, 6 us, apart.
    EXPECT_EQ(recovered, (std::vector<std::uint64_t>{0, 6000, 12000, 18000, 24000}));
}

TEST_F(SampleTimesFromTheLoop, TheLoopTakesNoCounterReadingOfItsOwn)
{
    // Back to back, a delay makes one reading: the loop must make no other.
    const TimesCase c{"back to back", 1000000000, 0, 0, 1, -1, 0};
    std::vector<std::int64_t> truth;
    Run(c, 1000, truth);
    EXPECT_EQ(SteppingCounter::readings, 1000);
}

// The counter's readings so far at the last port read.
std::int64_t readingsAtLastRead = 0;

std::uint8_t NotedByte(std::uint32_t)
{
    readingsAtLastRead = SteppingCounter::readings;
    return 0x5A;
}

TEST_F(SampleTimesFromTheLoop, TheWindowsLoopWaitsAfterItsLastSampleWhereACaptureEndsAtItsLastRead)
{
    // 1 tick a reading at 1 MHz: a delay of 1000 us makes about 1000 readings.
    const struct {
        const char* what;
        std::size_t (*loop)(TPortRead, std::uint32_t, std::uint8_t*, std::size_t, std::int32_t,
                            const std::atomic<bool>&, TNoSampleTimes&&);
        bool waitsAfterTheLast;
    } loops[] = {
        {"the window's", TakeSamples<TLastDelay::Waited>, true},
        {"a capture's", TakeSamples<TLastDelay::Skipped>, false},
    };
    for (const auto& c : loops) {
        SCOPED_TRACE(c.what);
        SteppingCounter::frequency = 1000000;
        SteppingCounter::now = 0;
        SteppingCounter::step = 1;
        SteppingCounter::jumpAt = -1;
        SteppingCounter::readings = 0;
        SetCounterSource({SteppingCounter::Frequency, SteppingCounter::Read});
        ReadTimerFrequency();
        std::vector<std::uint8_t> buffer(3);
        const std::atomic<bool> stop{false};
        EXPECT_EQ(c.loop(NotedByte, 0x279, buffer.data(), buffer.size(), 1000, stop, {}), 3u);
        const std::int64_t afterTheLast = SteppingCounter::readings - readingsAtLastRead;
        if (c.waitsAfterTheLast)
            EXPECT_GE(afterTheLast, 1000);
        else
            EXPECT_EQ(afterTheLast, 1) << "the last sample's time, and no delay";
    }
}

TEST(SampleTimes, TimesBeyondTheLongGapsItCanHoldAreReportedUnknown)
{
    constexpr std::int64_t Stall = std::int64_t{6} << 32;
    constexpr std::size_t count = TSampleTimes::LongGapCapacity + 10;
    TSampleTimes times(count, 0, 1000000000);
    std::int64_t tick = 0;
    for (std::size_t i = 0; i < count; ++i, tick += Stall)
        times.Record(i, tick);
    ASSERT_EQ(times.FirstUnknownTime(), TSampleTimes::LongGapCapacity + 1);
    std::vector<std::uint64_t> recovered;
    times.ForEachNanoseconds(TSampleTimes::LongGapCapacity + 1,
                             [&](std::size_t, std::uint64_t ns) { recovered.push_back(ns); });
    for (std::size_t i = 0; i < recovered.size(); ++i)
        EXPECT_EQ(recovered[i], i * static_cast<std::uint64_t>(Stall)) << i;
}

TEST(SampleTimes, ALeadInRecordedAfterTheSamplingGivesEveryTimeInOrder)
{
    // Ticks 10 apart, with gaps too long for the low bits both in the lead-in and after it.
    constexpr std::int64_t Long = std::int64_t{5} << 32;
    const std::vector<std::int64_t> ticks = {100,           110, 110 + Long, 120 + Long, 130 + Long, 130 + 2 * Long,
                                             140 + 2 * Long};
    constexpr std::size_t LeadIn = 3;
    TSampleTimes times(ticks.size(), 0, 1000000000);
    times.FollowLeadIn(ticks[LeadIn - 1]);
    for (std::size_t i = LeadIn; i < ticks.size(); ++i)
        times.Record(i, ticks[i]);
    times.RecordLeadIn([&](auto&& record) {
        for (std::size_t i = 0; i < LeadIn; ++i)
            record(ticks[i]);
    });
    std::vector<std::uint64_t> recovered;
    times.ForEachNanoseconds(ticks.size(), [&](std::size_t, std::uint64_t ns) { recovered.push_back(ns); });
    ASSERT_EQ(recovered.size(), ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(recovered[i], static_cast<std::uint64_t>(ticks[i] - ticks[0])) << i;
    EXPECT_FALSE(times.FirstUnknownTime());
}

// A gap from the minimum to 2^32 - 1 ticks above it is read from the low bits alone; one
// below the minimum or further above it takes a long gap's room. More such gaps than the
// room holds leave a time unknown, which tells the minimum exactly, from both sides.
TEST(SampleTimes, TheMinimumGapAllowsForTheDelaysRounding)
{
    const struct {
        std::int32_t interval;
        std::int64_t frequency;
        std::int64_t minimum;
    } cases[] = {
        {0, 1000000000, 0},  {1, 1000000000, 999}, {10, 3500000, 34}, {MaxInterval, 1000000000, 49999999999},
        {-5, 1000000000, 0}, {10, 0, 0},
    };
    constexpr std::size_t Gaps = TSampleTimes::LongGapCapacity + 1;
    for (const auto& c : cases) {
        const auto takesLongGapRoom = [&c](std::int64_t gap) {
            TSampleTimes times(Gaps + 1, c.interval, c.frequency);
            for (std::size_t i = 0; i <= Gaps; ++i)
                times.Record(i, static_cast<std::int64_t>(i) * gap);
            return times.FirstUnknownTime().has_value();
        };
        SCOPED_TRACE(testing::Message() << c.interval << " us at " << c.frequency);
        EXPECT_FALSE(takesLongGapRoom(c.minimum));
        EXPECT_FALSE(takesLongGapRoom(c.minimum + 0xFFFFFFFF));
        EXPECT_TRUE(takesLongGapRoom(c.minimum + 0x100000000));
        if (c.minimum > 0) {
            EXPECT_TRUE(takesLongGapRoom(c.minimum - 1));
        }
    }
}

}  // namespace
