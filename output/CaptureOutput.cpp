// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureOutput.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "dump/BufferDump.h"
#include "runtime/Exceptions.h"
#include "output/CsvText.h"
#include "output/FileReplacement.h"
#include "output/SessionFile.h"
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

// Text goes to the file in pieces of about this size.
constexpr std::size_t PieceBytes = 1 << 16;
// Samples made as they are written are read this many at a time.
constexpr std::size_t ReaderPiece = 1 << 16;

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

void WriteCsv(TFileReplacement& file, const TCaptureView& capture)
{
    std::string text = CsvHeader(capture.SampleRateHz, capture.Trigger);
    ForEachPiece(capture, PieceBytes / CsvLineBytes, [&](const std::uint8_t* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            AppendCsvLine(text, samples[i]);
        file.Write(text);
        text.clear();
    });
    file.Write(text);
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

bool WritesInPieces(TOutputFormat format)
{
    return format == TOutputFormat::Sr || format == TOutputFormat::Binary || format == TOutputFormat::Vcd ||
           format == TOutputFormat::Csv;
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

std::vector<std::string_view> OutputFormatNames()
{
    return FirstOfEach(FormatNames);
}

std::vector<std::string_view> OutputFormatExtensions()
{
    return FirstOfEach(FormatExtensions);
}

void ForEachPiece(const TCaptureView& capture, std::size_t most,
                  const std::function<void(const std::uint8_t*, std::size_t)>& visit)
{
    if (capture.Reader) {
        const std::size_t piece = std::min(most, ReaderPiece);
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(piece);
        for (std::size_t count = 0; (count = capture.Reader(buffer.get(), piece)) > 0;)
            visit(buffer.get(), count);
        return;
    }
    for (std::size_t at = 0; at < capture.Count; at += most)
        visit(capture.Samples + at, std::min(most, capture.Count - at));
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
    // Only the formats written in order take samples made as they are written.
    if (capture.Samples == nullptr && capture.Count > 0 && !WritesInPieces(format))
        file.Fail("the " + std::string(OutputFormatName(format)) + " format needs the samples whole");
    switch (format) {
    case TOutputFormat::Dump:
        WriteDump(file, capture);
        break;
    case TOutputFormat::Sr:
        WriteSessionFile(file, capture);
        break;
    case TOutputFormat::Vcd:
        WriteFixedRateVcd(file, capture);
        break;
    case TOutputFormat::Csv:
        WriteCsv(file, capture);
        break;
    case TOutputFormat::VcdTimed:
        WriteTimedVcd(file, capture);
        break;
    case TOutputFormat::Binary:
        ForEachPiece(capture, SIZE_MAX, [&file](const std::uint8_t* samples, std::size_t count) {
            file.Write({reinterpret_cast<const char*>(samples), count});
        });
        break;
    }
    file.Commit();
}
