// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of vantrel-capture: every option defaults to the window's start value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/CaptureOutput.h"
#include "sampling/SampleLines.h"
#include "sampling/TCaptureRun.h"

struct TCaptureOptions {
    TCaptureParams Run{0, StartSampleCount, rmImmediate, FirstStatusBit, LptBase278};
    std::vector<TPortLine> Lines{StatusLineList.begin(), StatusLineList.end()};  // --channels, in the order given
    bool TimeCritical = false;
    std::string Output;
    TOutputFormat Format = TOutputFormat::Dump;
    std::optional<std::string> Times;        // where each sample's time goes, when asked for
    std::optional<TPatternTrigger> Trigger;  // a logic analyzer's trigger (--triggers) in place of Run's wait
    std::optional<double> WaitLimitSeconds;  // no capture when no trigger came within it
    // A recording without an end (--continuous), streamed through a ring of BufferBytes.
    bool Continuous = false;
    std::optional<std::uint64_t> TimeLimitNs;  // --time: the recording's length from its first sample
    std::size_t BufferBytes = DefaultBufferBytes;
    std::optional<std::uint64_t> ResampleHz;  // the grid of a fixed-rate format
    bool Force = false;                       // an existing file is written over, even one kept otherwise

    static constexpr std::size_t DefaultBufferBytes = std::size_t{64} << 20;
    static constexpr std::size_t LeastBufferBytes = std::size_t{1} << 20;
    static constexpr std::uint64_t MaxResampleHz = 1'000'000'000;
};

// The run's parameters with the lines its samples hold (Lines, which outlives the run).
inline TCaptureParams RunParams(const TCaptureOptions& options)
{
    TCaptureParams params = options.Run;
    params.Lines = TSampleLines{options.Lines};
    return params;
}

// The rate of the grid a fixed-rate output is written on: --resample's, or for a recording
// the one the interval names; nothing for a one-shot capture without --resample.
std::optional<std::uint64_t> GridRateHz(const TCaptureOptions& options);

// --time's value: a number of milliseconds, or one with a unit (ms, s, m, h), above 0;
// nothing when it is none.
std::optional<std::uint64_t> DurationNanoseconds(const std::string& text);

// --buffer's value: bytes, or with a suffix K, M or G (KiB, MiB, GiB); nothing when it is none.
std::optional<std::size_t> SizeInBytes(const std::string& text);

// Reads `argv` (the program's name first). --help and --version print their text on
// standard output and give nothing. Raises TArgumentError.
std::optional<TCaptureOptions> ParseCaptureOptions(int argc, const char* const* argv);

// The base --port names, as ParseCaptureOptions would take it (its default without one), for
// the open made before the arguments are parsed; 0 for a value it would refuse.
std::uint32_t PortBaseArgument(int argc, const char* const* argv);
