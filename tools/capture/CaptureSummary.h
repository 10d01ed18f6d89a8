// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The summaries the program prints after a capture and after a recording, from their
// statistics: the sample count ("K of N" when cut short), the duration, the mean period,
// the largest gap and where it fell, a warning when a gap exceeded twice the mean period
// (for reads back to back: of the gaps far above the median, with their count and sum), and
// the real-time limit when its stalls show.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sampling/CaptureStatistics.h"
#include "sampling/SampleLines.h"
#include "sampling/ThreadScheduling.h"
#include "tools/capture/RealTimeLimit.h"

class TSampleRing;
class TStreamWriter;
struct TInexactRate;

struct TSummaryContext {
    bool TimeCritical = false;  // asked for
    bool RanRealTime = false;   // granted
    TRealTimeLimit Limit;
    std::optional<std::size_t> FirstUnknownTime;
    TThreadScheduling Sampler{};  // how the sampling thread ran, read back
    int StartNice = 0;            // the nice value it started from
    TSchedulingRights Rights{};
    bool BackToBack = false;  // --interval 0: the reads follow each other without a delay
};

// The summary's lines, each ending in a newline.
std::string CaptureSummary(const TCaptureStatistics& stats, std::uint64_t rateHz, const TSummaryContext& context);

// A recording's summary: the lines of a capture's, from the writer's tally of the times
// (none without a writer), then the writer's hold-backs, the bytes written and the grid.
std::string RecordingSummary(const TStreamWriter* writer, const TSampleRing& ring, std::optional<std::uint64_t> gridHz,
                             std::int32_t interval, const TSummaryContext& context);

// The warning for a fixed-rate file of `format` whose whole-Hz rate is off the measured one
// (a capture that stalled) as `inexact` says.
std::string RateErrorWarning(std::string_view format, const TInexactRate& inexact);

// "52.8 ns", "10.196 µs", "668.214 ms", "12.500 s".
std::string DurationText(double ns);

// The line that gives the four control lines' levels from the control register as read
// before the first sample: what the port drives into the user's circuit while it samples
// (the kernel's claim of a ppdev device sets them).
std::string ControlLinesLine(std::uint8_t control);

// A note when every sample of the capture read 0xFF, as a base where no port answers reads;
// empty otherwise.
std::string FloatingPortNote(const TSample* samples, std::size_t count, std::uint16_t base);
