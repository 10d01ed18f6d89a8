// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of vantrel-capture: every option defaults to the window's start value.

#include <optional>
#include <string>

#include "sampling/TCaptureRun.h"
#include "output/CaptureOutput.h"

struct TCaptureOptions {
    TCaptureParams Run{0, StartSampleCount, rmImmediate, FirstStatusBit, LptBase278};
    bool TimeCritical = false;
    std::string Output;
    TOutputFormat Format = TOutputFormat::Dump;
    std::optional<std::string> Times;  // where each sample's time goes, when asked for
    std::optional<TPatternTrigger> Trigger;  // a logic analyzer's trigger (--triggers) in place of Run's wait
    std::optional<double> WaitLimitSeconds;  // no capture when no trigger came within it
};

// Reads `argv` (the program's name first). --help and --version print their text on
// standard output and give nothing. Raises TArgumentError.
std::optional<TCaptureOptions> ParseCaptureOptions(int argc, const char* const* argv);
