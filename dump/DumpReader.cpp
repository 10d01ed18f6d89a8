// SPDX-License-Identifier: GPL-3.0-or-later
#include "DumpReader.h"

#include <array>
#include <charconv>
#include <optional>

#include "dump/BufferDump.h"

namespace {

constexpr std::string_view LineEnd = "\r\n";

std::string TooLong(std::size_t longest)
{
    return "the line is longer than " + std::to_string(longest - LineEnd.size()) + " characters";
}

// The line at the start of the non-empty `text`, with its line end, when one of at most
// `longest` characters (line end included) is there; otherwise why not.
std::variant<std::string_view, std::string> NextLine(std::string_view text, std::size_t longest)
{
    const std::size_t lf = text.substr(0, longest).find('\n');
    if (lf == std::string_view::npos && text.size() >= longest)
        return TooLong(longest);
    if (lf == std::string_view::npos)
        return std::string("the file ends inside this line");
    if (lf == 0 || text[lf - 1] != '\r')
        return std::string("the line ends with LF alone, not CR LF");
    return text.substr(0, lf + 1);
}

std::string_view WithoutLineEnd(std::string_view line)
{
    return line.substr(0, line.size() - LineEnd.size());
}

// The value of a data line (with its line end), or why it is not one. The writer's own
// formatting is the reference.
std::variant<std::uint8_t, std::string> SampleOfLine(std::string_view line)
{
    unsigned value = 0;
    const auto [afterValue, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc{} || value > 255)
        return std::string("expected a value 0 to 255 at the start of the line");
    const auto sample = static_cast<std::uint8_t>(value);
    char expected[MaxDumpLineLength];
    const std::string_view wanted{expected, FormatDumpLine(sample, expected)};
    if (line != wanted)
        return "expected \"" + std::string(WithoutLineEnd(wanted)) + "\" for the value " + std::to_string(value);
    return sample;
}

// The data line of every value, made once by the writer's own formatting: a line that is
// right is recognised by one comparison, and only a wrong one goes through the checks
// that say what is wrong with it.
struct TSampleLines {
    TSampleLines()
    {
        for (unsigned value = 0; value < Lines.size(); ++value)
            Lines[value] = {Text[value], FormatDumpLine(static_cast<std::uint8_t>(value), Text[value])};
    }
    char Text[256][MaxDumpLineLength];
    std::array<std::string_view, 256> Lines;
};

struct TRightLine {
    std::uint8_t Sample;
    std::size_t Length;  // with the line end
};

// The data line at the start of `text`, when it is right.
std::optional<TRightLine> RightSampleLine(std::string_view text)
{
    static const TSampleLines sampleLines;
    unsigned value = 0;
    for (std::size_t i = 0; i < 3 && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 255 || !text.starts_with(sampleLines.Lines[value]))
        return std::nullopt;
    return TRightLine{static_cast<std::uint8_t>(value), sampleLines.Lines[value].size()};
}

}  // namespace

TDumpReading ReadDump(std::string_view text)
{
    std::size_t lineNumber = 1;
    if (text.empty())
        return TDumpFault{lineNumber, "the file is empty"};
    const auto header = NextLine(text, DumpFileHeader.size());
    if (const auto* why = std::get_if<std::string>(&header))
        return TDumpFault{lineNumber, *why};
    if (std::get<std::string_view>(header) != DumpFileHeader)
        return TDumpFault{lineNumber, "not the dump header \"" + std::string(WithoutLineEnd(DumpFileHeader)) + "\""};
    text.remove_prefix(DumpFileHeader.size());

    std::vector<std::uint8_t> samples(DumpSampleLines);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ++lineNumber;
        if (const std::optional<TRightLine> right = RightSampleLine(text)) {
            samples[i] = right->Sample;
            text.remove_prefix(right->Length);
            continue;
        }
        if (text.empty())
            return TDumpFault{lineNumber, "the file ends after " + std::to_string(i) + " of 65535 sample lines"};
        const auto line = NextLine(text, MaxDumpLineLength);
        if (const auto* why = std::get_if<std::string>(&line))
            return TDumpFault{lineNumber, *why};
        const auto sample = SampleOfLine(std::get<std::string_view>(line));
        if (const auto* why = std::get_if<std::string>(&sample))
            return TDumpFault{lineNumber, *why};
        samples[i] = std::get<std::uint8_t>(sample);
        text.remove_prefix(std::get<std::string_view>(line).size());
    }
    if (!text.empty())
        return TDumpFault{lineNumber + 1, "text after the last of the 65535 sample lines"};
    return samples;
}

std::string DescribeDumpFault(const TDumpFault& fault)
{
    return "line " + std::to_string(fault.Line) + ": " + fault.What;
}
