// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a capture measured, and the summary the program prints after it: the sample count
// ("K of N" when cut short), the duration, the mean period, the largest gap and where it
// fell, a warning when a gap exceeded twice the mean period, and the real-time limit when
// its stalls show.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/capture/RealTimeLimit.h"

class TSampleTimes;

struct TCaptureStats {
    std::size_t Taken = 0;
    std::size_t Requested = 0;
    std::uint64_t DurationNs = 0;        // from the first sample to the last
    std::uint64_t LargestGapNs = 0;
    std::size_t LargestGapBefore = 0;    // the sample after the largest gap
    std::size_t StallLikeGaps = 0;       // gaps about as long as the real-time limit's stall

    // DurationNs over the Taken - 1 periods; 0 for a single sample.
    double MeanPeriodNs() const;
};

// Measures the `taken` samples' times; `stallNs` is the real-time limit's stall (0: none).
TCaptureStats MeasureCapture(const TSampleTimes& times, std::size_t taken, std::size_t requested,
                             std::int64_t stallNs);

// The rate the output files carry: the measured one, rounded to whole Hz. A single sample
// has none: then the rate that `interval` names (a microsecond for 0). Never below 1 Hz.
std::uint64_t SampleRateHz(const TCaptureStats& stats, std::int32_t interval);

struct TSummaryContext {
    bool TimeCritical = false;  // asked for
    bool RanRealTime = false;   // granted
    TRealTimeLimit Limit;
    std::optional<std::size_t> FirstUnknownTime;
};

// The summary's lines, each ending in a newline.
std::string CaptureSummary(const TCaptureStats& stats, std::uint64_t rateHz, const TSummaryContext& context);

// "52.8 ns", "10.196 µs", "668.214 ms", "12.500 s".
std::string DurationText(double ns);

// A note when every sample of the capture read 0xFF, as a base where no port answers reads;
// empty otherwise.
std::string FloatingPortNote(const std::uint8_t* samples, std::size_t count, std::uint16_t base);
