// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture's command line, which takes whatever a user or a script types: any
// arguments are either refused with TArgumentError or give options inside their ranges, and
// the whole-number check agrees with a second reading of its rule, written here another
// way: an optional minus, then decimal digits and nothing else, within the range.
//
// Input: the arguments, each ended by a NUL byte (a last one without its NUL counts too).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/capture/CaptureOptions.h"
#include "tools/cli/CommandLine.h"

namespace {

std::optional<long long> ReadByTheRule(const std::string& text, long long low, long long high)
{
    const bool negative = text.starts_with('-');
    std::string digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > 18)  // far beyond any range here, and beyond what stoll may read
        return std::nullopt;
    const long long value = std::stoll(digits) * (negative ? -1 : 1);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

void CheckWholeNumber(const std::string& argument)
{
    constexpr long long Low = -5;
    constexpr long long High = MaxInterval;
    std::string value = argument;
    const bool taken = WholeNumber(Low, High)(value).empty();
    const std::optional<long long> rule = ReadByTheRule(argument, Low, High);
    if (taken != rule.has_value() || (taken && value != std::to_string(*rule))) {
        std::fprintf(stderr, "\"%s\": the check %s, the rule %s\n", argument.c_str(), taken ? value.c_str() : "refuses",
                     rule ? std::to_string(*rule).c_str() : "refuses");
        std::abort();
    }
}

// The lines to record: 1 to 17 of the port's, none twice; the dump's only the status lines.
bool LinesOfThePort(const TCaptureOptions& options)
{
    const std::vector<TPortLine>& lines = options.Lines;
    if (lines.empty() || lines.size() > PortLineList.size())
        return false;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (std::find(PortLineList.begin(), PortLineList.end(), lines[i]) == PortLineList.end() ||
            std::find(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(), lines[i]) != lines.end())
            return false;
    return options.Format != TOutputFormat::Dump || std::ranges::equal(lines, StatusLineList);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // --help and --version print here.
    return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments = {"vantrel-capture"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty())
        arguments.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
        CheckWholeNumber(argument);
    }

    try {
        const std::optional<TCaptureOptions> options = ParseCaptureOptions(static_cast<int>(argv.size()), argv.data());
        if (!options)
            return 0;  // the help or the version
        const TCaptureParams& run = options->Run;
        const bool inRange =
            run.Interval >= 0 && run.Interval <= MaxInterval && run.SampleCount >= 1 &&
            run.SampleCount <= MaxCaptureCount && run.TriggerBit >= FirstStatusBit && run.TriggerBit <= LastStatusBit &&
            (run.PortBase == LptBase378 || run.PortBase == LptBase278 || run.PortBase == LptBase3BC) &&
            !options->Output.empty() && (options->Format != TOutputFormat::Dump || run.SampleCount <= MaxSampleCount);
        if (!inRange || !LinesOfThePort(*options))
            std::abort();
    } catch (const TArgumentError&) {
    } catch (const TStandardOutputError&) {
    }
    return 0;
}
