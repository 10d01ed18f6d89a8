// SPDX-License-Identifier: GPL-3.0-or-later
// The writers against the description of a sample's lines: given any lines, in any order,
// every format names those channels, in that order, and gives each its own values, as
// sigrok-cli reads them back; a recording's stream writes the same file as the capture.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/CaptureOutput.h"
#include "sampling/SampleLines.h"
#include "tests/support/SigrokReadBack.h"
#include "tests/support/StreamRecording.h"
#include "tests/support/TempCurrentDirectory.h"
#include "tests/support/ZipEntries.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr TPortRegister Status = TPortRegister::Status;

const TPortLine OneLine[] = {{"BUSY", Status, 7}};
const TPortLine Reordered[] = {{"ACK", Status, 6}, {"/ERROR", Status, 3}, {"BUSY", Status, 7}};
const TPortLine WholeRegister[] = {{"S0", Status, 0}, {"S1", Status, 1}, {"S2", Status, 2}, {"S3", Status, 3},
                                   {"S4", Status, 4}, {"S5", Status, 5}, {"S6", Status, 6}, {"S7", Status, 7}};

struct TLinesCase {
    const char* what;
    TSampleLines lines;
};

const TLinesCase LinesCases[] = {
    {"one line", TSampleLines(OneLine)},
    {"three lines, not in the register's order", TSampleLines(Reordered)},
    {"the five status lines", StatusLines},
    {"all eight bits of the register", TSampleLines(WholeRegister)},
};

// Every byte, then runs of one value.
std::vector<TSample> Samples()
{
    std::vector<TSample> samples;
    for (int i = 0; i < 256 * 3; ++i)
        samples.push_back(static_cast<TSample>(i * 7 + i / 256));
    for (int i = 0; i < 40; ++i)
        samples.insert(samples.end(), 25, static_cast<TSample>(i * 53));
    return samples;
}

// What sigrok-cli's binary output gives for `samples` of `lines`: line k in bit k, worked
// out from each line's register bit here, not by the writers' packing.
std::string AsSigrokSamples(const std::vector<TSample>& samples, const std::vector<int>& bits)
{
    std::string bytes;
    for (const TSample sample : samples) {
        unsigned packed = 0;
        for (std::size_t k = 0; k < bits.size(); ++k)
            packed |= ((sample >> bits[k]) & 1u) << k;
        bytes.push_back(static_cast<char>(packed));
    }
    return bytes;
}

class SampleLinesTest : public ::testing::Test {
    TempCurrentDirectory directory_;
};

TEST_F(SampleLinesTest, EachFormatNamesTheLinesItIsGivenInTheirOrderWithTheirOwnValues)
{
    const std::vector<TSample> samples = Samples();
    constexpr std::uint64_t Rate = 1'000'000;  // a VCD tick a sample
    const struct {
        TOutputFormat format;
        const char* file;
        const char* input;  // sigrok-cli's -I
    } formats[] = {
        {TOutputFormat::Sr, "a.sr", ""}, {TOutputFormat::Vcd, "a.vcd", ""}, {TOutputFormat::Csv, "a.csv", "csv"}};
    for (const TLinesCase& c : LinesCases) {
        std::vector<std::string> names;
        std::vector<int> bits;
        for (std::size_t k = 0; k < c.lines.Count(); ++k) {
            names.emplace_back(c.lines.Name(k));
            bits.push_back(c.lines.SampleBit(k));
        }
        for (const auto& f : formats) {
            SCOPED_TRACE(std::string(c.what) + ", " + f.file);
            TCaptureView capture{samples.data(), samples.size(), Rate, nullptr};
            capture.Lines = c.lines;
            WriteCapture(f.file, f.format, capture);
            const TSigrokReading reading = ReadWithSigrok(f.file, f.input);
            EXPECT_EQ(reading.Channels, names);
            EXPECT_EQ(reading.SampleCount, samples.size());
            EXPECT_TRUE(reading.Samples == AsSigrokSamples(samples, bits)) << "the values differ";
        }
    }
}

// The session's metadata is libsigrok's own for that many channels (its unit size, a probe a
// line), the names aside; a CSV's comment counts and names the lines.
TEST_F(SampleLinesTest, TheHeadersCountAndNameTheLinesAsLibsigrokDoes)
{
    const std::vector<TSample> samples = Samples();
    for (const TLinesCase& c : LinesCases) {
        SCOPED_TRACE(c.what);
        TCaptureView capture{samples.data(), samples.size(), 98'039, nullptr};
        capture.Lines = c.lines;
        WriteCapture("ours.sr", TOutputFormat::Sr, capture);
        std::vector<int> bits;
        for (std::size_t k = 0; k < c.lines.Count(); ++k)
            bits.push_back(c.lines.SampleBit(k));
        std::ofstream("samples.bin", std::ios::binary) << AsSigrokSamples(samples, bits);
        const std::string count = std::to_string(c.lines.Count());
        const TProgramRun converted =
            RunProgram({"sigrok-cli", "-I", "binary:numchannels=" + count + ":samplerate=98039", "-i", "samples.bin",
                        "-O", "srzip", "-o", "sigrok.sr"});
        ASSERT_EQ(converted.ExitCode, 0) << converted.Err;
        std::string theirs = Entries("sigrok.sr")["metadata"];
        std::string names;
        for (std::size_t k = 0; k < c.lines.Count(); ++k) {
            // sigrok-cli names the binary input's channels by number.
            const std::string probe = "probe" + std::to_string(k + 1) + "=";
            theirs.replace(theirs.find(probe + std::to_string(k) + "\n"), probe.size() + std::to_string(k).size(),
                           probe + std::string(c.lines.Name(k)));
            names += (k > 0 ? ", " : "") + std::string(c.lines.Name(k));
        }
        EXPECT_EQ(Entries("ours.sr")["metadata"], theirs);

        WriteCapture("a.csv", TOutputFormat::Csv, capture);
        EXPECT_NE(ReadFile("a.csv").find("; Channels (" + count + "/" + count + "): " + names + "\n"),
                  std::string::npos)
            << ReadFile("a.csv").substr(0, 200);
    }
}

// A recording's stream of any lines is the capture's file of them, byte for byte.
TEST_F(SampleLinesTest, ARecordingOfTheLinesWritesTheCapturesFile)
{
    const std::vector<TSample> samples = Samples();
    constexpr std::uint64_t Rate = 100'000;
    for (const TLinesCase& c : LinesCases) {
        for (const TOutputFormat format : {TOutputFormat::Csv, TOutputFormat::Vcd}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::string(OutputFormatName(format)));
            TCaptureView capture{samples.data(), samples.size(), Rate, nullptr};
            capture.Lines = c.lines;
            WriteCapture("capture.out", format, capture);
            StreamRecording("recording.out", format, samples, Rate, c.lines);
            EXPECT_TRUE(ReadFile("recording.out") == ReadFile("capture.out"));
        }
    }
}

// The dump is the window's buffer: the five status lines, nothing else.
TEST_F(SampleLinesTest, TheDumpRefusesAnyLinesButTheFiveStatusLines)
{
    const std::vector<TSample> samples = Samples();
    for (const TLinesCase& c : LinesCases) {
        SCOPED_TRACE(c.what);
        TCaptureView capture{samples.data(), samples.size(), 0, nullptr};
        capture.Lines = c.lines;
        if (c.lines.SameAs(StatusLines)) {
            WriteCapture("status.txt", TOutputFormat::Dump, capture);
            continue;
        }
        try {
            WriteCapture("a.txt", TOutputFormat::Dump, capture);
            ADD_FAILURE() << "written";
        } catch (const TOutputError& error) {
            EXPECT_NE(std::string(error.what()).find("the five status lines only"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(std::ifstream("a.txt")) << "a file left behind";
    }
}

// A line that the sample is too narrow to hold is refused, not folded onto another.
TEST(SampleLines, ALineBeyondTheSamplesWidthIsRefused)
{
    const TPortLine beyond[] = {{"BUSY", Status, 7}, {"D0", TPortRegister::Data, 0}};
    if (RegisterShift(TPortRegister::Data) < static_cast<int>(8 * sizeof(TSample)))
        GTEST_SKIP() << "the sample holds the data register";
    EXPECT_THROW(TSampleLines{beyond}, std::invalid_argument);
}

}  // namespace
