// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a capture to a file in one of the formats the command-line programs offer.
//
//   dump       byte-identical to the window's buf_data.txt (at most 65535 samples)
//   sr         a sigrok session file, as PulseView opens it
//   vcd, csv   through libsigrok's output modules, at the capture's sample rate
//   vcd-timed  a VCD whose every change stands at the time its sample was measured

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TSampleTimes;
struct TCaptureStatistics;

enum class TOutputFormat { Dump, Sr, Vcd, VcdTimed, Csv };

// "dump", "sr", "vcd", "vcd-timed" or "csv"; nothing for any other name.
std::optional<TOutputFormat> OutputFormatNamed(std::string_view name);
// The format a file name's extension implies (".txt" dump, ".sr", ".vcd", ".csv"); nothing otherwise.
std::optional<TOutputFormat> OutputFormatOfFile(std::string_view path);
// The name OutputFormatNamed takes for `format`.
std::string_view OutputFormatName(TOutputFormat format);
// Whether `format` carries one sample rate for the whole file, in whole Hz (as libsigrok's
// modules do): sr, vcd and csv.
bool CarriesWholeHzRate(TOutputFormat format);
// The names OutputFormatNamed takes and the extensions OutputFormatOfFile knows, in that order.
std::vector<std::string_view> OutputFormatNames();
std::vector<std::string_view> OutputFormatExtensions();

// Where a capture's trigger stands: its sample and its time from the first sample.
struct TTriggerMark {
    std::size_t Index = 0;
    std::uint64_t TimeNs = 0;
    bool ByInterrupt = false;  // a Ctrl-C in the wait took the trigger's place
};

// The text the vcd, vcd-timed and csv formats carry in a comment: "trigger at sample 100,
// 1020304 ns from the first sample", or "Ctrl-C in place of the trigger at sample ...".
std::string TriggerMarkText(const TTriggerMark& mark);

struct TCaptureView {
    const std::uint8_t* Samples = nullptr;
    std::size_t Count = 0;
    std::uint64_t SampleRateHz = 0;       // the measured rate, rounded to whole Hz
    const TSampleTimes* Times = nullptr;  // each sample's time; needed by vcd-timed only
    const TCaptureStatistics* Statistics = nullptr;  // of those times, where measured already
    std::optional<TTriggerMark> Trigger = std::nullopt;  // after a wait for a trigger pattern
};

// An output that could not be written; what() is the operator's text.
class TOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `capture` to `path` in `format`: into a temporary file in path's directory that is
// renamed into place once complete, so that a failure leaves no file behind and an existing
// file is replaced only by a complete one. Raises TOutputError, also for what the format
// cannot hold: more than 65535 samples as dump, no samples in any other format, vcd-timed
// without times, vcd without a rate.
void WriteCapture(const std::string& path, TOutputFormat format, const TCaptureView& capture);
