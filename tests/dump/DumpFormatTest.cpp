// SPDX-License-Identifier: GPL-3.0-or-later
// What a successful dump writes: the header, one line per buffer index 0 to 65534 with
// the value and bits 7 down to 3, CR LF after every line; and that it replaces the file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/dump/DumpTestSupport.h"

using ::testing::Each;
using ::testing::Eq;

namespace {

using DumpFormat = DumpInTempDirectory;

constexpr std::size_t DumpLineCount = 1 + MaxSampleCount;

TEST_F(DumpFormat, EachLineSpellsOutTheValueAndBits7DownTo3)
{
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0xB8, "184 1 0 1 1 1"}, {0x07, "7 0 0 0 0 0"},  {0x00, "0 0 0 0 0 0"},  {0xFF, "255 1 1 1 1 1"},
        {0x80, "128 1 0 0 0 0"}, {0x08, "8 0 0 0 0 1"},  {0x0A, "10 0 0 0 0 1"}, {0x63, "99 0 1 1 0 0"},
        {0x64, "100 0 1 1 0 0"}, {0x50, "80 0 1 0 1 0"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        SampleBuffer[i] = cases[i].first;

    DumpBuffer();

    const auto lines = CrLfLines(ReadDumpFile());
    ASSERT_EQ(lines.size(), DumpLineCount);
    EXPECT_EQ(lines[0], DumpHeaderLine);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[1 + i], cases[i].second) << "sample 0x" << std::hex << int{cases[i].first};
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1 + std::size(cases), lines.end()), Each(Eq("0 0 0 0 0 0")));
}

// Lines of every length, in every position against the 128-byte pieces the file is
// written in, so that a line split between two pieces comes out whole.
TEST_F(DumpFormat, EveryValueInEveryPositionMatchesTheReference)
{
    for (std::size_t i = 0; i < MaxSampleCount; ++i)
        SampleBuffer[i] = static_cast<std::uint8_t>(i * 7 + i / 256);

    DumpBuffer();

    EXPECT_EQ(ReadDumpFile(), ExpectedDump(SampleBuffer));
}

TEST_F(DumpFormat, BeforeAnyRunTheFileIsTheHeaderAnd65535ZeroLines)
{
    SampleBuffer[65535] = 0xB8;  // never written: runs and dumps stop at index 65534

    DumpBuffer();

    const std::string file = ReadDumpFile();
    EXPECT_EQ(file.size(), DumpHeaderLine.size() + 2 + MaxSampleCount * std::string("0 0 0 0 0 0\r\n").size());
    const auto lines = CrLfLines(file);
    ASSERT_EQ(lines.size(), DumpLineCount);
    EXPECT_EQ(lines[0], DumpHeaderLine);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()), Each(Eq("0 0 0 0 0 0")));
}

TEST_F(DumpFormat, TwoDumpsInARowAreByteIdentical)
{
    for (std::size_t i = 0; i < MaxSampleCount; i += 3)
        SampleBuffer[i] = static_cast<std::uint8_t>(i);

    DumpBuffer();
    const std::string first = ReadDumpFile();
    DumpBuffer();

    EXPECT_EQ(ReadDumpFile(), first);
    EXPECT_EQ(first, ExpectedDump(SampleBuffer));
}

TEST_F(DumpFormat, ALongerEarlierFileIsReplacedNotOverwrittenInPlace)
{
    WriteDumpFile(std::string(2'000'000, 'x'));

    DumpBuffer();

    EXPECT_EQ(ReadDumpFile(), ExpectedDump(SampleBuffer));
}

TEST_F(DumpFormat, LeavesNoDescriptorOpen)
{
    const int before = OpenDescriptorCount();
    DumpBuffer();
    EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
