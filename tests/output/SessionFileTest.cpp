// SPDX-License-Identifier: GPL-3.0-or-later
// The session file against the one sigrok-cli makes of the same samples from its binary
// input: the same entries' contents but the channel names, the samples in one entry made
// once (libsigrok's module adds an entry for every piece it is fed, rewriting the archive
// each time), and sigrok-cli's reading of it.

#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "output/CaptureOutput.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SigrokReadBack.h"
#include "tests/support/TempCurrentDirectory.h"
#include "tests/support/ZipEntries.h"

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(SessionFile, HoldsWhatSigrokCliWritesOfTheSameSamplesInOneEntryAndReadsBack)
{
    const TempCurrentDirectory directory;
    constexpr std::size_t Count = 1'000'000;  // sixteen of the pieces libsigrok's module was fed
    std::vector<TSample> samples(Count);
    std::string raw(Count, '\0');
    for (std::size_t i = 0; i < Count; ++i) {
        samples[i] = static_cast<std::uint8_t>(0x07 | ((i * 2654435761u >> 13) & 0xF8));
        raw[i] = static_cast<char>(samples[i] >> 3);
    }
    std::ofstream("samples.bin", std::ios::binary) << raw;
    const TProgramRun converted = RunProgram({"sigrok-cli", "-I", "binary:numchannels=5:samplerate=98039", "-i",
                                              "samples.bin", "-O", "srzip", "-o", "sigrok.sr"});
    ASSERT_EQ(converted.ExitCode, 0) << converted.Err;
    WriteCapture("ours.sr", TOutputFormat::Sr, {samples.data(), Count, 98'039});

    const auto ours = Entries("ours.sr");
    auto theirs = Entries("sigrok.sr");
    // sigrok-cli names the binary input's channels by number.
    const char* names[] = {"/ERROR", "ONLINE", "PAPEROUT", "ACK", "BUSY"};
    for (int k = 0; k < 5; ++k)
        theirs["metadata"] = Replaced(theirs["metadata"], "probe" + std::to_string(k + 1) + "=" + std::to_string(k),
                                      "probe" + std::to_string(k + 1) + "=" + names[k]);
    EXPECT_EQ(ours.size(), 3u) << "version, metadata and one entry of samples";
    EXPECT_EQ(ours.at("version"), theirs["version"]);
    EXPECT_EQ(ours.at("metadata"), theirs["metadata"]);
    std::string theirSamples;
    for (int chunk = 1; theirs.contains("logic-1-" + std::to_string(chunk)); ++chunk)
        theirSamples += theirs["logic-1-" + std::to_string(chunk)];
    ASSERT_TRUE(ours.contains("logic-1-1"));
    EXPECT_TRUE(ours.at("logic-1-1") == raw) << "the samples differ";
    EXPECT_TRUE(theirSamples == raw) << "sigrok-cli's samples differ";

    const TSigrokReading reading = ReadWithSigrok("ours.sr");
    EXPECT_EQ(reading.Channels, PortChannelNames);
    EXPECT_EQ(reading.SampleRateHz, 98'039u);
    EXPECT_EQ(reading.SampleCount, Count);
    EXPECT_TRUE(reading.Samples == AsSigrokSamples(samples)) << "sigrok-cli reads other values";
}

// Samples that a reader makes as libzip asks for them (a grid) give the file their whole
// array gives, asked for in pieces far smaller than the capture.
// Whole or made as libzip asks, of one to three bytes a unit: libzip asks for pieces that
// need not end at a unit, and every unit must be in the file whole and in order.
TEST(SessionFile, SamplesMadeAsLibzipAsksForThemGiveTheSameFile)
{
    const TempCurrentDirectory directory;
    constexpr std::size_t Count = 1'000'000;
    std::vector<TSample> samples(Count);
    for (std::size_t i = 0; i < Count; ++i)
        samples[i] = static_cast<TSample>((i * 2654435761u >> 7) & 0xFFFFF8);
    const std::span<const TPortLine> every(PortLineList);
    for (const TSampleLines& lines : {StatusLines, TSampleLines(every.first(13)), TSampleLines(every)}) {
        SCOPED_TRACE(std::to_string(lines.Count()) + " lines");
        TCaptureView whole{samples.data(), Count, 1'000'000};
        whole.Lines = lines;
        WriteCapture("whole.sr", TOutputFormat::Sr, whole);
        std::size_t made = 0;
        std::size_t largestAsked = 0;
        TCaptureView reading{nullptr, Count, 1'000'000};
        reading.Lines = lines;
        reading.Reader = [&](TSample* into, std::size_t most) {
            largestAsked = std::max(largestAsked, most);
            const std::size_t count = std::min(most, Count - made);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(made), count, into);
            made += count;
            return count;
        };
        WriteCapture("made.sr", TOutputFormat::Sr, reading);
        EXPECT_EQ(made, Count);
        EXPECT_LT(largestAsked, Count / 10);
        const auto entries = Entries("whole.sr");
        EXPECT_EQ(entries.size(), 3u);
        std::string units(Count * lines.UnitSize(), '\0');
        lines.PackInto(samples.data(), Count, reinterpret_cast<std::uint8_t*>(units.data()));
        EXPECT_TRUE(entries.at("logic-1-1") == units) << "the units differ";
        EXPECT_TRUE(Entries("made.sr") == entries) << "the files differ";
    }
}

}  // namespace
