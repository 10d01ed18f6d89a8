// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a dump file back: whole files from every writer are accepted and written again
// to the same bytes; every kind of fault is named with its line.

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <variant>
#include <vector>

#include "dump/DumpReader.h"
#include "tests/dump/DumpTestSupport.h"

namespace {

std::vector<std::uint8_t> EveryValue()
{
    std::vector<std::uint8_t> samples(MaxSampleCount);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return samples;
}

std::string TextOf(const std::vector<std::uint8_t>& samples)
{
    std::string text = DumpHeaderLine + "\r\n";
    for (const std::uint8_t sample : samples)
        text += ExpectedLine(sample) + "\r\n";
    return text;
}

TEST(DumpReader, AWholeFileGivesItsSamplesAndIsWrittenAgainToTheSameBytes)
{
    const std::vector<std::uint8_t> samples = EveryValue();
    const std::string text = TextOf(samples);

    const TDumpReading reading = ReadDump(text);

    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(reading))
        << DescribeDumpFault(std::get<TDumpFault>(reading));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(reading), samples);
    EXPECT_TRUE(DumpText(samples) == text);
}

// The window's file, and one the programs write from fewer samples (zero lines after them).
using DumpReadBack = DumpInTempDirectory;

TEST_F(DumpReadBack, TheWindowsFileAndAShorterOneReadBack)
{
    const std::vector<std::uint8_t> samples = EveryValue();
    std::copy(samples.begin(), samples.end(), SampleBuffer);
    DumpBuffer();
    const TDumpReading window = ReadDump(ReadDumpFile());
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(window));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(window), samples);

    DumpSamples("short.txt", std::span(samples.data(), 3));
    std::ifstream in("short.txt", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::uint8_t> expected(MaxSampleCount, 0);
    std::copy_n(samples.begin(), 3, expected.begin());
    EXPECT_EQ(text, TextOf(expected));
    EXPECT_TRUE(DumpText(std::span(samples.data(), 3)) == text);
}

TEST(DumpReader, EveryFaultIsNamedWithItsLine)
{
    const std::string whole = TextOf(EveryValue());
    const std::size_t line3 = whole.find("\r\n", whole.find("\r\n") + 2) + 2;  // where line 3 starts
    const std::string header = DumpHeaderLine + "\r\n";
    const struct {
        const char* what;
        std::string text;
        std::size_t line;
        std::string message;
    } cases[] = {
        {"an empty file", "", 1, "the file is empty"},
        {"a part of the header", header.substr(0, 10), 1, "the file ends inside this line"},
        {"another header", "bajt bit7 bit6\r\n" + whole.substr(header.size()), 1,
         "not the dump header \"" + DumpHeaderLine + "\""},
        {"the header alone", header, 2, "the file ends after 0 of 65535 sample lines"},
        {"cut after a whole line", whole.substr(0, line3), 3, "the file ends after 1 of 65535 sample lines"},
        {"cut inside a line", whole.substr(0, line3 + 2), 3, "the file ends inside this line"},
        {"cut before the last line end", whole.substr(0, whole.size() - 1), 65536, "the file ends inside this line"},
        {"one line short", whole.substr(0, whole.size() - ExpectedLine(EveryValue().back()).size() - 2), 65536,
         "the file ends after 65534 of 65535 sample lines"},
        {"a line more", whole + "0 0 0 0 0 0\r\n", 65537, "text after the last of the 65535 sample lines"},
        {"LF line ends", header + "184 1 0 1 1 1\n7 0 0 0 0 0\n", 2, "the line ends with LF alone, not CR LF"},
        {"bits that do not match", header + "184 1 0 1 1 0\r\n", 2, "expected \"184 1 0 1 1 1\" for the value 184"},
        {"a leading zero", header + "07 0 0 0 0 0\r\n", 2, "expected \"7 0 0 0 0 0\" for the value 7"},
        {"a trailing space", header + "7 0 0 0 0 0 \r\n", 2, "expected \"7 0 0 0 0 0\" for the value 7"},
        {"a value above 255", header + "256 0 0 0 0 0\r\n", 2, "expected a value 0 to 255 at the start of the line"},
        {"no value", header + " 0 0 0 0 0\r\n", 2, "expected a value 0 to 255 at the start of the line"},
        {"a line too long", header + "184 1 0 1 1 1 1 1\r\n", 2, "the line is longer than 13 characters"},
        {"a long line without an end", header + std::string(1000, '1'), 2, "the line is longer than 13 characters"},
        {"no line end at all", std::string(100000, '\0'), 1, "the line is longer than 61 characters"},
        {"a bad line far down", whole.substr(0, line3) + "x" + whole.substr(line3 + 1), 3,
         "expected a value 0 to 255 at the start of the line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TDumpReading reading = ReadDump(c.text);
        ASSERT_TRUE(std::holds_alternative<TDumpFault>(reading));
        const TDumpFault& fault = std::get<TDumpFault>(reading);
        EXPECT_EQ(fault.Line, c.line);
        EXPECT_EQ(fault.What, c.message);
        EXPECT_EQ(DescribeDumpFault(fault), "line " + std::to_string(c.line) + ": " + c.message);
    }
}

// One byte of a whole file replaced, removed or doubled, at many places: whatever the
// reader accepts is written again to exactly those bytes, and what it refuses is named at
// the changed line or the one after it (a changed line end joins two lines).
TEST(DumpReader, AChangedByteIsEitherADumpThatReDumpsToItselfOrAFaultAtItsLine)
{
    const std::string whole = TextOf(EveryValue());
    std::uint32_t state = 2463534242u;
    const auto next = [&state] { return state ^= state << 13, state ^= state >> 17, state ^= state << 5; };
    int accepted = 0;
    for (int round = 0; round < 600; ++round) {
        std::string text = whole;
        const std::size_t at = next() % (round < 100 ? 2000 : text.size());
        const char byte = "0123456789 \r\nx"[next() % 14];
        switch (round % 3) {
            case 0:
                text[at] = byte;
                break;
            case 1:
                text.erase(at, 1);
                break;
            default:
                text.insert(at, 1, text[at]);
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", byte " + std::to_string(at));
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(
                                         whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        const TDumpReading reading = ReadDump(text);
        if (const auto* samples = std::get_if<std::vector<std::uint8_t>>(&reading)) {
            ++accepted;
            EXPECT_TRUE(DumpText(*samples) == text);
        } else {
            const std::size_t faultLine = std::get<TDumpFault>(reading).Line;
            EXPECT_TRUE(faultLine == line || faultLine == line + 1) << DescribeDumpFault(std::get<TDumpFault>(reading));
        }
    }
    EXPECT_GT(accepted, 0);  // a value's last digit may change to one with the same five bits
}

}  // namespace
