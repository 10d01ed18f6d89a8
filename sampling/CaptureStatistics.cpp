// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureStatistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "sampling/SampleTimes.h"

// A histogram of periods that finds their median in one pass, in bins no wider than 1/256
// of the periods they hold: exact below 512 ns, then 256 bins for each power of two.
class TTimesTally::TPeriodHistogram {
public:
    // Covers every 64-bit period: 512 exact bins plus 55 groups of 256 make 14,592, so Bin needs
    // no range check.
    TPeriodHistogram() : bins_(ExactBins + std::size_t{256} * (64 - ExactBits), 0), sums_(bins_.size(), 0) {}

    void Add(std::uint64_t period)
    {
        const std::size_t bin = Bin(period);
        ++bins_[bin];
        sums_[bin] += period;
    }

    // The count and the sum of the periods in the bins above the one that holds `least`.
    std::pair<std::size_t, std::uint64_t> Above(std::uint64_t least) const
    {
        // The bin of `least` itself is left out, even for periods in it that are longer, so the
        // limit is only as sharp as a bin is wide.
        std::pair<std::size_t, std::uint64_t> above{0, 0};
        for (std::size_t bin = Bin(least) + 1; bin < bins_.size(); ++bin) {
            above.first += bins_[bin];
            above.second += sums_[bin];
        }
        return above;
    }

    // The middle of the bin that holds the median of the `count` periods added.
    std::uint64_t Median(std::uint64_t count) const
    {
        // Ranks count from 0: of 4 periods the wanted rank is 1, the second shortest. The bin that
        // takes `seen` past it holds the median.
        const std::uint64_t wanted = (count - 1) / 2;  // the lower median's rank
        std::uint64_t seen = 0;
        for (std::size_t bin = 0; bin < bins_.size(); ++bin) {
            seen += bins_[bin];
            if (seen > wanted)
                return Middle(bin);
        }
        return 0;
    }

private:
    static constexpr int ExactBits = 9;
    static constexpr std::size_t ExactBins = std::size_t{1} << ExactBits;

    static std::size_t Bin(std::uint64_t period)
    {
        if (period < ExactBins)
            return static_cast<std::size_t>(period);
        // The shift leaves the period's top nine bits, 256 to 511. For 1000 it is 1, `top` is 500
        // - 256 = 244 and the bin is 512 + 244 = 756.
        const int shift = static_cast<int>(std::bit_width(period)) - ExactBits;      // 1 to 55
        const auto top = static_cast<std::size_t>(period >> shift) - ExactBins / 2;  // 0 to 255
        return ExactBins + static_cast<std::size_t>(shift - 1) * 256 + top;
    }

    static std::uint64_t Middle(std::size_t bin)
    {
        if (bin < ExactBins)
            return bin;
        // Undoes Bin, then adds half a bin's width: bin 756 gives shift 1 and top 500, so 1001
        // stands for the periods 1000 and 1001.
        const int shift = static_cast<int>((bin - ExactBins) / 256) + 1;
        const std::uint64_t top = (bin - ExactBins) % 256 + ExactBins / 2;
        return (top << shift) + (std::uint64_t{1} << (shift - 1));
    }

    std::vector<std::uint64_t> bins_;
    std::vector<std::uint64_t> sums_;  // of the periods in each bin
};

double TCaptureStatistics::MeanPeriodNs() const
{
    return Taken > 1 ? static_cast<double>(DurationNs) / static_cast<double>(Taken - 1) : 0.0;
}

// A negative stall becomes 0, which turns the stall count off; cast unclamped, it would be a huge
// unsigned length.
TTimesTally::TTimesTally(std::int64_t stallNs)
    : periods_(std::make_unique<TPeriodHistogram>()),
      stallNs_(static_cast<std::uint64_t>(std::max<std::int64_t>(stallNs, 0)))
{
}

// Defined here because the unique_ptr can only delete the histogram where its type is complete.
TTimesTally::~TTimesTally() = default;

void TTimesTally::Add(std::uint64_t ns)
{
    // The first sample has no gap before it. Times must not run backwards, or the unsigned
    // difference wraps.
    if (statistics_.Taken++ > 0) {
        const std::uint64_t gap = ns - previous_;
        periods_->Add(gap);
        // Of equal gaps the earliest stays. Taken already counts this sample, so Taken - 1 is its
        // index from 0.
        if (gap > statistics_.LargestGapNs) {
            statistics_.LargestGapNs = gap;
            statistics_.LargestGapBefore = statistics_.Taken - 1;
        }
        if (stallNs_ > 0 && gap >= stallNs_ / 2 && gap <= stallNs_ * 2)
            ++statistics_.StallLikeGaps;
    }
    previous_ = ns;
    statistics_.DurationNs = ns;
}

TCaptureStatistics TTimesTally::Statistics() const
{
    // Works on a copy, so the tally can go on adding afterwards.
    TCaptureStatistics statistics = statistics_;
    statistics.Requested = statistics.Taken;
    if (statistics.Taken > 1) {
        statistics.MedianPeriodNs = periods_->Median(statistics.Taken - 1);
        // With a median of 50 ns the 10,000 ns floor decides; with 1001 ns the limit is 100,100
        // ns.
        std::tie(statistics.OutstandingGaps, statistics.OutstandingGapsNs) =
            periods_->Above(std::max(OutstandingGapLeastNs, OutstandingGapMedians * statistics.MedianPeriodNs));
    }
    return statistics;
}

TCaptureStatistics MeasureCapture(const TSampleTimes& times, std::size_t taken, std::size_t requested,
                                  std::int64_t stallNs)
{
    TTimesTally tally(stallNs);
    times.ForEachNanoseconds(taken, [&](std::size_t, std::uint64_t ns) { tally.Add(ns); });
    TCaptureStatistics statistics = tally.Statistics();
    // Replaces the tally's own figure, which equals Taken, so that a capture cut short shows.
    statistics.Requested = requested;
    return statistics;
}

namespace {

double IntervalRate(std::int32_t interval)
{
    // Counts an interval of 0 or less as one microsecond, which also keeps the divisor from being
    // zero.
    return 1e6 / static_cast<double>(std::max<std::int32_t>(interval, 1));
}

std::uint64_t WholeHz(double rate)
{
    // The longest interval, 50 s, is 0.02 Hz and would round to 0.
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(rate)));
}

}  // namespace

double MeasuredRateHz(const TCaptureStatistics& statistics, std::int32_t interval)
{
    // Samples that all share one time have no duration to divide by, so they too fall back on the
    // interval.
    return statistics.Taken > 1 && statistics.DurationNs > 0 ? 1e9 / statistics.MeanPeriodNs() : IntervalRate(interval);
}

std::uint64_t SampleRateHz(const TCaptureStatistics& statistics, std::int32_t interval)
{
    return WholeHz(MeasuredRateHz(statistics, interval));
}

double SampleRateError(const TCaptureStatistics& statistics, std::int32_t interval, std::uint64_t rateHz)
{
    const double measured = MeasuredRateHz(statistics, interval);
    return std::abs(static_cast<double>(rateHz) - measured) / measured;
}

double IntervalRateError(std::int32_t interval)
{
    // |whole Hz - 10^6 / interval| / (10^6 / interval), formed in whole numbers, so that an
    // error of exactly 1 % reads as exactly 0.01.
    const std::int64_t us = std::max<std::int32_t>(interval, 1);
    // An interval of 3 gives 333,333 Hz; times 3 that is 999,999, one short of a million, an error
    // of 0.000001.
    const auto whole = static_cast<std::int64_t>(WholeHz(IntervalRate(interval)));
    return static_cast<double>(std::abs(whole * us - 1'000'000)) / 1e6;
}

bool HasLongGap(const TCaptureStatistics& statistics)
{
    // The mean includes the long gap itself, so with three samples or fewer this cannot be true.
    return statistics.Taken > 1 && static_cast<double>(statistics.LargestGapNs) > 2 * statistics.MeanPeriodNs();
}

TScaledDuration ScaledDuration(double ns)
{
    const struct {
        double scale;
        const char* unit;
    } units[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "µs"}};
    // Tries the largest unit first: 1500 ns passes over s and ms and becomes 1.5 µs.
    for (const auto& u : units)
        if (ns >= u.scale)
            return {ns / u.scale, u.unit, 3};
    return {ns, "ns", 1};
}
