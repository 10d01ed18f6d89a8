// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the command-line programs share of their command line: CLI11's parser with the
// help laid out as help2man reads it, the checks of a value that name the option they
// refuse ("--samples: ..."), the output format named or taken from the file's extension,
// and the exit codes.

#include <CLI/CLI.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "output/CaptureOutput.h"

// Each exit code means one thing, in every program.
inline constexpr int ExitDone = 0;
inline constexpr int ExitFailed = 1;  // the help or version not written, or a failure the message names
inline constexpr int ExitNoPortAccess = ExitFailed;
inline constexpr int ExitBadArguments = 2;  // nothing was written
inline constexpr int ExitNotWritten = 3;    // an output could not be written; no partial file is left
inline constexpr int ExitNoTrigger = 4;     // no trigger within the wait's limit; nothing was written
inline constexpr int ExitNoMemory = 5;      // not enough memory; nothing was written
inline constexpr int ExitAbandoned = 130;   // a second Ctrl-C

// A command line that cannot be carried out; what() names the argument at fault.
class TArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The help or the version could not be written to standard output; what() gives the
// system's reason.
class TStandardOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises TArgumentError "OPTION: WHY", `option` as the user writes it ("--times").
[[noreturn]] void Refuse(std::string_view option, std::string_view why);

// A program's command line: -h/--help and -v/--version, every other option taking its last
// value when given more than once.
class TCommandLine : public CLI::App {
public:
    TCommandLine(const std::string& program, const std::string& version, const std::string& description);

    // Reads `argv` (the program's name first). Prints the help or the version on standard
    // output and returns false when either is asked for. Raises TArgumentError, also for a
    // flag given a value ("--time-critical=true"), and TStandardOutputError.
    bool Parse(int argc, const char* const* argv);

private:
    void RefuseFlagValues(int argc, const char* const* argv) const;
};

// A refused value's reason, as every check gives it: expected WHAT, not "VALUE".
std::string Expected(std::string_view what, std::string_view value);

// A whole number in decimal from `low` to `high`; passed on in decimal, so that a leading
// zero never reads as octal.
CLI::Validator WholeNumber(long long low, long long high);

// A value that names a file: not empty, and not a folder's name ending in "/".
CLI::Validator FileName();

// The formats a program does not write, and why ("needs ...").
struct TFormatRefusal {
    bool (*Refused)(const TFormatFacts&);
    std::string_view Why;
};

// --format's value: the name of an output format, except a refused one.
CLI::Validator FormatName(std::optional<TFormatRefusal> refused = std::nullopt);

// --format's help: every format but the refused ones by name, each with the words of its row
// that `words` picks ("vcd-timed (each change at its measured time)"), then the extensions
// that name one, the argument `file` ends in by default.
std::string FormatHelp(std::string_view TFormatFacts::*words, std::string_view file,
                       std::optional<TFormatRefusal> refused = std::nullopt);

// The format --format named (checked by FormatName), or else the one `output`'s extension
// implies. Raises TArgumentError naming --format when neither is there.
TOutputFormat FormatOf(const std::optional<std::string>& named, const std::string& output);
