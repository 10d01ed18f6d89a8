// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureOutput.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "dump/BufferDump.h"
#include "output/BinaryUnits.h"
#include "output/CsvText.h"
#include "output/FileReplacement.h"
#include "output/SessionFile.h"
#include "output/TimedVcd.h"
#include "runtime/Exceptions.h"

namespace {

// Text goes to the file in pieces of about this size.
constexpr std::size_t PieceBytes = 1 << 16;
// Samples made as they are written are read this many at a time.
constexpr std::size_t ReaderPiece = 1 << 16;

void WriteDump(TFileReplacement& file, const TCaptureView& capture)
{
    if (capture.Count > DumpSampleLines)
        file.Fail("the dump format holds at most 65535 samples");
    if (!capture.Lines.SameAs(StatusLines))  // its header names them, as the window's dump does
        file.Fail("the dump format holds the five status lines only");
    // The status register's byte of each sample, as the window's buffer holds it.
    std::vector<std::uint8_t> bytes(capture.Count);
    std::transform(capture.Samples, capture.Samples + capture.Count, bytes.begin(),
                   [](TSample sample) { return static_cast<std::uint8_t>(sample); });
    try {
        DumpSamples(file.TemporaryPath().c_str(), bytes);
    } catch (const EInOutError& error) {
        // The system's words and the path, with the dump's own code for those who know it.
        const std::string code = "I/O error " + std::to_string(error.ErrorCode);
        file.Fail(error.SystemError != 0 ? std::string(std::strerror(error.SystemError)) + " (" + code + ")"
                                         : std::string(error.what()) + " (" + code + ")");
    }
}

void WriteCsv(TFileReplacement& file, const TCaptureView& capture)
{
    std::string text = CsvHeader(capture.SampleRateHz, capture.Trigger, capture.Lines);
    ForEachPiece(capture, PieceBytes / CsvLineBytes(capture.Lines), [&](const TSample* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            AppendCsvLine(text, samples[i], capture.Lines);
        file.Write(text);
        text.clear();
    });
    file.Write(text);
}

void WriteBinary(TFileReplacement& file, const TCaptureView& capture)
{
    const TBinaryUnits units(capture.Lines);
    const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(PieceBytes);
    ForEachPiece(capture, PieceBytes / units.Bytes(), [&](const TSample* samples, std::size_t count) {
        units.Pack(samples, count, bytes.get());
        file.Write({reinterpret_cast<const char*>(bytes.get()), count * units.Bytes()});
    });
}

}  // namespace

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

void ForEachPiece(const TCaptureView& capture, std::size_t most,
                  const std::function<void(const TSample*, std::size_t)>& visit)
{
    if (capture.Reader) {
        const std::size_t piece = std::min(most, ReaderPiece);
        const auto buffer = std::make_unique_for_overwrite<TSample[]>(piece);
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
            WriteBinary(file, capture);
            break;
    }
    file.Commit();
}
