// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a capture to a file in one of the formats the command-line programs offer
// (OutputFormats.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "output/CaptureView.h"
#include "output/OutputError.h"
#include "output/OutputFormats.h"
#include "sampling/CaptureStatistics.h"

// The whole-Hz rate a format that carries one would claim for a capture, when it is more
// than TolerableRateError off the capture's own rate: then every time in the file is off by
// as much, and the file is not to be written (vcd-timed keeps each time instead).
struct TInexactRate {
    std::uint64_t CarriedHz = 0;
    double MeasuredHz = 0;
    double Error = 0;  // a share: 0.2 for 20 %
};
// For a capture with `statistics` taken at `interval`; with no periods measured (none, or a
// single sample) the rate the interval names, which is what a capture not yet taken is
// judged by. Nothing for a format without a whole-Hz rate or a rate near enough.
std::optional<TInexactRate> InexactRate(TOutputFormat format, const TCaptureStatistics& statistics,
                                        std::int32_t interval);

// Writes `capture` to `path` in `format`: into a temporary file in path's directory that is
// renamed into place once complete, so that a failure leaves no file behind and an existing
// file is replaced only by a complete one. Raises TOutputError, also for what the format
// cannot hold: more than 65535 samples as dump, no samples in any other format, vcd-timed
// without times, vcd without a rate, samples made in pieces for a format that needs them whole; and for an existing
// file that the process may not write, unless `force` (TFileReplacement).
void WriteCapture(const std::string& path, TOutputFormat format, const TCaptureView& capture, bool force = false);
