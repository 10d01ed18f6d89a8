// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The output formats, one row of facts each: what every program reads to name a format, take
// it from a file's extension, check what it can carry, offer it (the window's save dialog)
// and describe it (both programs' --help). A new format is a row here and its writer
// (WriteCapture in CaptureOutput.cpp, and TStreamWriter for one that streams).
//
//   dump       byte-identical to the window's buf_data.txt (at most 65535 samples)
//   sr         a sigrok session file, as PulseView opens it
//   vcd, csv   at the capture's sample rate, as a recording's stream writes them
//              (TimedVcd.h, CsvText.h)
//   vcd-timed  a VCD whose every change stands at the time its sample was measured
//   binary     one byte a sample, the status register as read (sigrok's binary input)

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TOutputFormat { Dump, Sr, Vcd, VcdTimed, Csv, Binary };

// How a format places its samples in time.
enum class TFormatTiming {
    None,      // not at all: the dump
    Measured,  // each at the time it was measured: needs the samples' times
    Told,      // at one fixed rate that the reader is told, not the file
    WholeHz,   // at one fixed rate that the file carries in whole Hz, as libsigrok's modules do
};

struct TFormatFacts {
    TOutputFormat Format;
    std::string_view Name;       // --format's value
    std::string_view Extension;  // what its files end in: ".vcd"
    bool NamedByExtension;       // whether that extension names it (vcd-timed's is vcd's)
    TFormatTiming Timing;
    bool Streams;                 // a recording's writer writes it as the reads come (TStreamWriter)
    bool InPieces;                // its writer takes the samples in order, a piece at a time (TCaptureView::Reader)
    std::string_view Unit;        // the whole unit a stream of it is cut back to: "byte", "line", "time"
    std::size_t MemoryNeed;       // the most its writer asks for beyond the capture
    int Offered;                  // its place where formats are offered: the save dialog, a recording's list
    std::string_view DialogName;  // the window's save dialog's filter, before "(*.ext)"
    // --format's help after the name, in vantrel-capture's and in vantrel-export's words
    // (nothing: the name alone).
    std::string_view CaptureHelp;
    std::string_view ExportHelp;
};

// What each writer asks for today: its pieces, and the session file's compressor, with a
// margin (every writer streams its text).
inline constexpr std::size_t PieceWriterNeed = std::size_t{8} << 20;

// In the order the programs list them.
inline constexpr std::array<TFormatFacts, 6> OutputFormats = {{
    {TOutputFormat::Dump, "dump", ".txt", true, TFormatTiming::None, false, false, "", PieceWriterNeed, 4,
     "Zrzut bufora", "as the window's buf_data.txt, at most 65535 samples", ""},
    {TOutputFormat::Sr, "sr", ".sr", true, TFormatTiming::WholeHz, false, true, "", PieceWriterNeed, 0, "Sesja sigrok",
     "a sigrok session, for PulseView", "a sigrok session, as PulseView opens it"},
    {TOutputFormat::Vcd, "vcd", ".vcd", true, TFormatTiming::WholeHz, true, true, "time", PieceWriterNeed, 2,
     "VCD przy zmierzonej częstotliwości", "", ""},
    {TOutputFormat::VcdTimed, "vcd-timed", ".vcd", false, TFormatTiming::Measured, true, false, "time", PieceWriterNeed,
     1, "VCD ze zmierzonymi czasami", "each change at its measured time", ""},
    {TOutputFormat::Csv, "csv", ".csv", true, TFormatTiming::WholeHz, true, true, "line", PieceWriterNeed, 3, "CSV", "",
     ""},
    {TOutputFormat::Binary, "binary", ".bin", true, TFormatTiming::Told, true, true, "byte", PieceWriterNeed, 5,
     "Bajt na próbkę, rejestr stanu", "a byte a sample, the status register as read",
     "one byte a sample, for sigrok's binary input"},
}};

// The row of `format`.
const TFormatFacts& FactsOf(TOutputFormat format);

// "dump", "sr", "vcd", "vcd-timed", "csv" or "binary"; nothing for any other name.
std::optional<TOutputFormat> OutputFormatNamed(std::string_view name);
// The format a file name's extension names (".txt" dump, ".sr", ".vcd", ".csv", ".bin"),
// in any case (".VCD" too); nothing otherwise.
std::optional<TOutputFormat> OutputFormatOfFile(std::string_view path);
// The name OutputFormatNamed takes for `format`.
std::string_view OutputFormatName(TOutputFormat format);
// Whether `format` carries one sample rate for the whole file, in whole Hz: sr, vcd and csv.
bool CarriesWholeHzRate(TOutputFormat format);
// Whether `format` stands its samples at one fixed rate: those and binary, whose rate the
// reader is told.
bool HasFixedRate(TOutputFormat format);
// Whether `format`'s writer takes the samples in order, a piece at a time, so that they can
// be made as they are written (TCaptureView::Reader): sr, binary, vcd and csv.
bool WritesInPieces(TOutputFormat format);
// Whether `format` can be written by a TStreamWriter.
bool Streams(TOutputFormat format);

// The rows that `keep` keeps, in the programs' order, or in the order they are offered.
std::vector<const TFormatFacts*> FormatsWhere(bool (*keep)(const TFormatFacts&));
std::vector<const TFormatFacts*> OfferedFormatsWhere(bool (*keep)(const TFormatFacts&));
// Their names.
std::vector<std::string_view> NamesOf(const std::vector<const TFormatFacts*>& rows);
// The names OutputFormatNamed takes and the extensions OutputFormatOfFile knows, in the programs' order.
std::vector<std::string_view> OutputFormatNames();
std::vector<std::string_view> OutputFormatExtensions();
// The names of the formats a recording writes, in the order they are offered: "vcd-timed,
// vcd, csv or binary".
std::string StreamingFormatNames();
// "a, b, c" with `last` before the last of `items` in place of ", ": "a, b or c".
std::string JoinedNames(const std::vector<std::string_view>& items, std::string_view last);

// The most memory the writer of any format, or of the sample times, asks for beyond the
// capture itself.
inline constexpr std::size_t WritingMemoryNeed = [] {
    std::size_t most = 0;
    for (const TFormatFacts& facts : OutputFormats)
        most = facts.MemoryNeed > most ? facts.MemoryNeed : most;
    return most;
}();
