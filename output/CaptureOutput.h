// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a capture to a file in one of the formats the command-line programs offer.
//
//   dump       byte-identical to the window's buf_data.txt (at most 65535 samples)
//   sr         a sigrok session file, as PulseView opens it
//   vcd, csv   at the capture's sample rate, as a recording's stream writes them
//              (TimedVcd.h, CsvText.h)
//   vcd-timed  a VCD whose every change stands at the time its sample was measured
//   binary     one byte a sample, the status register as read (sigrok's binary input)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/CaptureView.h"
#include "output/OutputError.h"
#include "sampling/CaptureStatistics.h"

enum class TOutputFormat { Dump, Sr, Vcd, VcdTimed, Csv, Binary };

// "dump", "sr", "vcd", "vcd-timed", "csv" or "binary"; nothing for any other name.
std::optional<TOutputFormat> OutputFormatNamed(std::string_view name);
// The format a file name's extension implies (".txt" dump, ".sr", ".vcd", ".csv", ".bin"),
// in any case (".VCD" too); nothing otherwise.
std::optional<TOutputFormat> OutputFormatOfFile(std::string_view path);
// The name OutputFormatNamed takes for `format`.
std::string_view OutputFormatName(TOutputFormat format);
// Whether `format` carries one sample rate for the whole file, in whole Hz (as libsigrok's
// modules do): sr, vcd and csv.
bool CarriesWholeHzRate(TOutputFormat format);
// Whether `format` stands its samples at one fixed rate: those and binary, whose rate the
// reader is told.
bool HasFixedRate(TOutputFormat format);
// Whether `format`'s writer takes the samples in order, a piece at a time, so that they can
// be made as they are written (TCaptureView::Reader): sr, binary, vcd and csv.
bool WritesInPieces(TOutputFormat format);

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
// The names OutputFormatNamed takes and the extensions OutputFormatOfFile knows, in that order.
std::vector<std::string_view> OutputFormatNames();
std::vector<std::string_view> OutputFormatExtensions();

// Writes `capture` to `path` in `format`: into a temporary file in path's directory that is
// renamed into place once complete, so that a failure leaves no file behind and an existing
// file is replaced only by a complete one. Raises TOutputError, also for what the format
// cannot hold: more than 65535 samples as dump, no samples in any other format, vcd-timed
// without times, vcd without a rate, samples made in pieces for a format that needs them whole; and for an existing file that the process may not
// write, unless `force` (TFileReplacement).
void WriteCapture(const std::string& path, TOutputFormat format, const TCaptureView& capture, bool force = false);

// The most memory the writer of any format, or of the sample times, asks for beyond the
// capture itself: its pieces and the session file's compressor, with a margin (every writer
// streams its text).
inline constexpr std::size_t WritingMemoryNeed = std::size_t{8} << 20;
