// SPDX-License-Identifier: GPL-3.0-or-later
// A capture's statistics from sample times laid down by the test: the median period that
// stalls do not move, and how far a whole-Hz rate is off.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sampling/CaptureStatistics.h"
#include "sampling/SampleTimes.h"

namespace {

// Samples `periods` apart, on the nanosecond counter, with the given interval's minimum.
TSampleTimes TimesApart(const std::vector<std::int64_t>& periods, std::int32_t interval = 0)
{
    TSampleTimes times(periods.size() + 1, interval, 1'000'000'000);
    std::int64_t t = 123'456'789;
    times.Record(0, t);
    for (std::size_t i = 0; i < periods.size(); ++i)
        times.Record(i + 1, t += periods[i]);
    return times;
}

std::vector<std::int64_t> Repeated(std::int64_t period, std::size_t count)
{
    return std::vector<std::int64_t>(count, period);
}

TEST(CaptureStatistics, TheMedianPeriodIsNotMovedByStallsAndKeepsToAFifthOfAPercent)
{
    const struct {
        const char* what;
        std::vector<std::int64_t> periods;
        std::uint64_t median;
        std::uint64_t within;  // ns either side
    } cases[] = {
        {"periods below 512 ns, exact", {40, 52, 38, 45, 51}, 45, 0},
        {"an even count: the lower middle", {40, 52, 38, 45}, 40, 0},
        {"a stall of 6 s among 10 us",
         [] {
             auto p = Repeated(10'200, 999);
             p.push_back(6'000'000'000);
             return p;
         }(),
         10'200, 21},
        {"stalls between fewer than half",
         [] {
             auto p = Repeated(1'000'000, 60);
             p.insert(p.end(), 40, 50'000'000);
             return p;
         }(),
         1'000'000, 2000},
        {"a period of 2 s", Repeated(2'000'000'000, 3), 2'000'000'000, 4'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TSampleTimes times = TimesApart(c.periods);
        const TCaptureStatistics statistics = MeasureCapture(times, times.Capacity(), times.Capacity(), 0);
        EXPECT_GE(statistics.MedianPeriodNs, c.median - c.within);
        EXPECT_LE(statistics.MedianPeriodNs, c.median + c.within);
    }
    EXPECT_EQ(MeasureCapture(TimesApart({}), 1, 1, 0).MedianPeriodNs, 0u) << "a single sample has no period";
}

TEST(CaptureStatistics, AWholeHertzRateIsOffByWhatItsRoundingLoses)
{
    const struct {
        std::int32_t interval;
        double error;
    } intervals[] = {{10, 0.0},          {3, 1e-6}, {30'000, 1.0 / 100}, {400'000, 0.2}, {2'000'000, 1.0},
                     {50'000'000, 49.0}, {0, 0.0}};
    for (const auto& c : intervals)
        EXPECT_NEAR(IntervalRateError(c.interval), c.error, 1e-9) << c.interval;

    // 0.5 Hz measured, 1 Hz written: twice the rate.
    const TSampleTimes slow = TimesApart(Repeated(2'000'000'000, 4));
    const TCaptureStatistics statistics = MeasureCapture(slow, 5, 5, 0);
    EXPECT_EQ(SampleRateHz(statistics, 2'000'000), 1u);
    EXPECT_NEAR(SampleRateError(statistics, 2'000'000, 1), 1.0, 1e-9);
}

}  // namespace
