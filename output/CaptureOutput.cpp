// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureOutput.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <span>
#include <utility>

#include "dump/BufferDump.h"
#include "runtime/Exceptions.h"
#include "output/FileReplacement.h"
#include "output/SessionFile.h"
#include "output/SigrokOutput.h"
#include "output/TimedVcd.h"

namespace {

constexpr std::array<std::pair<std::string_view, TOutputFormat>, 6> FormatNames = {{
    {"dump", TOutputFormat::Dump},
    {"sr", TOutputFormat::Sr},
    {"vcd", TOutputFormat::Vcd},
    {"vcd-timed", TOutputFormat::VcdTimed},
    {"csv", TOutputFormat::Csv},
    {"binary", TOutputFormat::Binary},
}};

constexpr std::array<std::pair<std::string_view, TOutputFormat>, 5> FormatExtensions = {{
    {".txt", TOutputFormat::Dump},
    {".sr", TOutputFormat::Sr},
    {".vcd", TOutputFormat::Vcd},
    {".csv", TOutputFormat::Csv},
    {".bin", TOutputFormat::Binary},
}};

template <std::size_t N>
std::vector<std::string_view> FirstOfEach(const std::array<std::pair<std::string_view, TOutputFormat>, N>& table)
{
    std::vector<std::string_view> names;
    for (const auto& entry : table)
        names.push_back(entry.first);
    return names;
}

void WriteDump(TFileReplacement& file, const TCaptureView& capture)
{
    if (capture.Count > DumpSampleLines)
        file.Fail("the dump format holds at most 65535 samples");
    try {
        DumpSamples(file.TemporaryPath().c_str(), std::span(capture.Samples, capture.Count));
    } catch (const EInOutError& error) {
        // The system's words and the path, with the dump's own code for those who know it.
        const std::string code = "I/O error " + std::to_string(error.ErrorCode);
        file.Fail(error.SystemError != 0 ? std::string(std::strerror(error.SystemError)) + " (" + code + ")"
                                         : std::string(error.what()) + " (" + code + ")");
    }
}

}  // namespace

std::optional<TOutputFormat> OutputFormatNamed(std::string_view name)
{
    for (const auto& [formatName, format] : FormatNames)
        if (name == formatName)
            return format;
    return std::nullopt;
}

std::string_view OutputFormatName(TOutputFormat format)
{
    for (const auto& [name, named] : FormatNames)
        if (named == format)
            return name;
    return {};
}

bool CarriesWholeHzRate(TOutputFormat format)
{
    return format == TOutputFormat::Sr || format == TOutputFormat::Vcd || format == TOutputFormat::Csv;
}

bool HasFixedRate(TOutputFormat format)
{
    return CarriesWholeHzRate(format) || format == TOutputFormat::Binary;
}

std::optional<TOutputFormat> OutputFormatOfFile(std::string_view path)
{
    const auto sameLetter = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
    for (const auto& [extension, format] : FormatExtensions)
        if (path.size() > extension.size() && path[path.size() - extension.size() - 1] != '/' &&
            std::equal(extension.begin(), extension.end(), path.end() - extension.size(), path.end(),
                       [&](char lower, char c) { return sameLetter(c, lower); }))
            return format;
    return std::nullopt;
}

std::optional<TInexactRate> InexactRate(TOutputFormat format, const TCaptureStatistics& statistics,
                                        std::int32_t interval)
{
    if (!CarriesWholeHzRate(format))
        return std::nullopt;
    const std::uint64_t carried = SampleRateHz(statistics, interval);
    // The interval's error is formed exactly, so that 1 % off is not refused.
    const bool measured = statistics.Taken > 1 && statistics.DurationNs > 0;
    const double error = measured ? SampleRateError(statistics, interval, carried) : IntervalRateError(interval);
    if (error <= TolerableRateError)
        return std::nullopt;
    return TInexactRate{carried, MeasuredRateHz(statistics, interval), error};
}

std::size_t WritingMemoryNeed(std::optional<TOutputFormat> format)
{
    constexpr std::size_t MiB = 1 << 20;
    // libsigrok's modules build their text in memory; the session file and our own writers
    // stream theirs.
    const bool throughSigrok = format == TOutputFormat::Vcd || format == TOutputFormat::Csv;
    return (throughSigrok ? 64 : 8) * MiB;
}

std::vector<std::string_view> OutputFormatNames()
{
    return FirstOfEach(FormatNames);
}

std::vector<std::string_view> OutputFormatExtensions()
{
    return FirstOfEach(FormatExtensions);
}

std::string TriggerMarkText(const TTriggerMark& mark)
{
    return std::string(mark.ByInterrupt ? "Ctrl-C in place of the trigger" : "trigger") + " at sample " +
           std::to_string(mark.Index) + ", " + std::to_string(mark.TimeNs) + " ns from the first sample";
}

void WriteCapture(const std::string& path, TOutputFormat format, const TCaptureView& capture, bool force)
{
    TFileReplacement file(path, format == TOutputFormat::Sr ? TWriterFiles::Beside : TWriterFiles::One, force);
    // A dump always holds its 65535 lines; the other formats have nothing to show.
    if (capture.Count == 0 && format != TOutputFormat::Dump)
        file.Fail("the capture holds no samples");
    switch (format) {
    case TOutputFormat::Dump:
        WriteDump(file, capture);
        break;
    case TOutputFormat::Sr:
        WriteSessionFile(file, capture);
        break;
    case TOutputFormat::Vcd:
        WriteThroughSigrok(file, TSigrokModule::Vcd, capture);
        break;
    case TOutputFormat::Csv:
        WriteThroughSigrok(file, TSigrokModule::Csv, capture);
        break;
    case TOutputFormat::VcdTimed:
        WriteTimedVcd(file, capture);
        break;
    case TOutputFormat::Binary:
        file.Write({reinterpret_cast<const char*>(capture.Samples), capture.Count});
        break;
    }
    file.Commit();
}
