#pragma once
// The command line of vantrel-capture: every option defaults to the window's start value.

#include <QStringList>

#include <optional>
#include <stdexcept>
#include <string>

#include "sampling/TCaptureRun.h"
#include "tools/output/CaptureOutput.h"

struct TCaptureOptions {
    TCaptureParams Run{0, StartSampleCount, rmImmediate, FirstStatusBit, LptBase278};
    bool TimeCritical = false;
    std::string Output;
    TOutputFormat Format = TOutputFormat::Dump;
    std::optional<std::string> Times;  // where each sample's time goes, when asked for
};

// A command line that cannot be carried out; what() names the argument at fault.
class TArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads `arguments` (the program's name first). --help and --version print their text on
// standard output and end the program with exit code 0. Raises TArgumentError.
TCaptureOptions ParseCaptureOptions(const QStringList& arguments);
