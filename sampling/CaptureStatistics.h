// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a capture's sample times say, measured once after the run in one pass over them:
// the count, the duration, the mean and the median sample period, the largest gap and where
// it fell, the gaps about as long as the real-time limit's stall, and those far above the
// median. The summary, the rate the files carry and the timed VCD's tick all read it, so
// none measures the times again.
//
// The median is the figure that stalls do not move: one stopped process or suspended
// machine stretches the mean without bound, but it takes stalls between half the samples
// to move the median.

#include <cstddef>
#include <cstdint>
#include <memory>

class TSampleTimes;

struct TCaptureStatistics {
    std::size_t Taken = 0;
    std::size_t Requested = 0;
    std::uint64_t DurationNs = 0;      // from the first sample to the last
    std::uint64_t MedianPeriodNs = 0;  // to within 0.2 %; 0 for a single sample
    std::uint64_t LargestGapNs = 0;
    std::size_t LargestGapBefore = 0;  // the sample after the largest gap
    std::size_t StallLikeGaps = 0;     // gaps from half to twice the real-time limit's stall
    // Gaps over both OutstandingGapLeastNs and OutstandingGapMedians median periods (to within
    // 0.4 %), and their sum: those a capture at full speed warns of.
    std::size_t OutstandingGaps = 0;
    std::uint64_t OutstandingGapsNs = 0;

    // DurationNs over the Taken - 1 periods; 0 for a single sample.
    double MeanPeriodNs() const;
};

// Reads back to back are interrupted all the time, each interrupt many times their period;
// a gap worth a warning there is longer than both of these.
inline constexpr std::uint64_t OutstandingGapLeastNs = 10'000;
inline constexpr std::uint64_t OutstandingGapMedians = 100;

// Whether a gap exceeded twice the mean period: the capture was held up somewhere, and
// its summary warns of it.
bool HasLongGap(const TCaptureStatistics& statistics);

// A duration in the unit that reads best: s, ms or µs from one of them up, with three
// decimals; ns below a microsecond, with one.
struct TScaledDuration {
    double Value = 0;
    const char* Unit = "ns";
    int Decimals = 1;
};
TScaledDuration ScaledDuration(double ns);

// The statistics of sample times taken one at a time, for a recording that keeps none of
// them: a histogram of the periods (about 230 KiB, made here) and a few counters.
class TTimesTally {
public:
    explicit TTimesTally(std::int64_t stallNs);
    ~TTimesTally();
    TTimesTally(const TTimesTally&) = delete;
    TTimesTally& operator=(const TTimesTally&) = delete;

    // The next sample, at `ns` from the first (which is at 0).
    void Add(std::uint64_t ns);

    std::size_t Count() const { return statistics_.Taken; }
    // All of them, with Requested as Taken.
    TCaptureStatistics Statistics() const;

private:
    class TPeriodHistogram;
    std::unique_ptr<TPeriodHistogram> periods_;
    std::uint64_t stallNs_;
    std::uint64_t previous_ = 0;
    TCaptureStatistics statistics_;
};

// Measures the `taken` samples' times; `stallNs` is the real-time limit's stall (0: none).
TCaptureStatistics MeasureCapture(const TSampleTimes& times, std::size_t taken, std::size_t requested,
                                  std::int64_t stallNs);

// The rate the fixed-rate files carry: the measured one, rounded to whole Hz. A single
// sample has none: then the rate that `interval` names (a microsecond for 0). Never below 1 Hz.
std::uint64_t SampleRateHz(const TCaptureStatistics& statistics, std::int32_t interval);

// The rate the capture measured, in Hz; for a single sample the one `interval` names.
double MeasuredRateHz(const TCaptureStatistics& statistics, std::int32_t interval);

// How far `rateHz` is off MeasuredRateHz, as a share of it: 0.2 for 20 %.
double SampleRateError(const TCaptureStatistics& statistics, std::int32_t interval, std::uint64_t rateHz);

// The most a whole-Hz rate may be off before the program speaks of it: 1 %.
inline constexpr double TolerableRateError = 0.01;

// How far the whole-Hz rate that `interval` alone names is off that rate: what a fixed-rate
// format would claim of a capture that kept to its interval.
double IntervalRateError(std::int32_t interval);
