// SPDX-License-Identifier: GPL-3.0-or-later
// Captures by the real program written in the formats for sigrok and read back by
// sigrok-cli: every value at the measured rate, a million samples, and serial texts on BUSY
// decoded by sigrok's UART decoder, one counted in reads at the measured rate and one held
// in time from the timed VCD. (The demo waveform's own decode, which a machine's stalls
// break now and then, is measured by bench_demo_decode.)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/capture/CaptureFiles.h"
#include "tests/capture/CaptureProcess.h"
#include "tests/support/SerialOnBusy.h"
#include "tests/support/SigrokReadBack.h"

using ::testing::HasSubstr;

namespace {

// The rate in the summary's first line: "... (98073 Hz)".
std::uint64_t SummaryRate(const std::string& errors)
{
    const auto open = errors.find(" Hz)");
    const auto start = errors.rfind('(', open);
    return open == std::string::npos || start == std::string::npos
               ? 0
               : std::stoull(errors.substr(start + 1, open - start - 1));
}

// sigrok's UART decoder on BUSY, with the port's inversion; the bytes it decodes.
std::string DecodeBusy(const std::string& file, std::uint64_t baud)
{
    const TProgramRun decoded =
        RunProgram({"sigrok-cli", "-i", file, "-P", "uart:rx=BUSY:baudrate=" + std::to_string(baud) + ":invert_rx=yes",
                    "-B", "uart=rx"});
    EXPECT_EQ(decoded.ExitCode, 0) << decoded.Err;
    return decoded.Out;
}

class CaptureFormats : public ::testing::Test {
protected:
    // Captures `arguments` on a port that returns `samples`, or the demo waveform when
    // there are none; returns the rate the summary gives.
    std::uint64_t Capture(const std::vector<std::string>& arguments, const std::vector<std::uint8_t>& samples = {})
    {
        std::map<std::string, std::string> environment;
        if (!samples.empty()) {
            WriteFile(port.File("status.txt"), StatusScript(samples));
            environment["VANTREL_SIM_STATUS"] = port.File("status.txt");
        }
        const auto result = RunCapture(arguments, out.Path(), environment);
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        return SummaryRate(result.Errors);
    }
    std::string Out(const std::string& name) const { return out.File(name); }

    TScratchDir port;
    TScratchDir out;
};

TEST_F(CaptureFormats, SigrokReadsEveryValueAtTheMeasuredRate)
{
    std::vector<std::uint8_t> samples(3000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i * 37 + i / 100);
    const struct {
        const char* file;
        const char* input;  // sigrok-cli's -I; empty to let it recognise the file
        bool carriesRate;
    } cases[] = {{"capture.sr", "", true}, {"capture.csv", "csv", false}};
    for (const auto& c : cases) {
        const std::uint64_t rate =
            Capture({"--samples", "3000", "--interval", "2", "-o", Out(c.file), "--times", Out("times.txt")}, samples);
        ASSERT_GT(rate, 0u) << c.file;
        const auto reading = ReadWithSigrok(Out(c.file), c.input);
        EXPECT_EQ(reading.Channels, PortChannelNames) << c.file;
        EXPECT_EQ(reading.SampleRateHz, c.carriesRate ? rate : 0) << c.file;
        EXPECT_TRUE(reading.Samples == AsSigrokSamples(samples)) << c.file << ": the values differ";

        // The rate is the sample count less one over the measured duration, in whole Hz.
        const auto times = ReadTimes(Out("times.txt"));
        ASSERT_EQ(times.size(), samples.size());
        EXPECT_EQ(rate, static_cast<std::uint64_t>(std::llround(2999 / (static_cast<double>(times.back()) / 1e9))));
    }
}

TEST_F(CaptureFormats, AMillionSamplesAreReadBackBySigrok)
{
    std::vector<std::uint8_t> samples;
    for (std::size_t k = 0; samples.size() < 1000000; ++k)
        samples.insert(samples.end(), 1 + k % 17, static_cast<std::uint8_t>(k * 37));
    samples.resize(1000000);
    const std::uint64_t rate = Capture({"--samples", "1000000", "-o", Out("million.sr")}, samples);
    const auto reading = ReadWithSigrok(Out("million.sr"));
    EXPECT_EQ(reading.SampleCount, 1000000u);
    EXPECT_EQ(reading.SampleRateHz, rate);
    EXPECT_TRUE(reading.Samples == AsSigrokSamples(samples)) << "the values differ";
}

TEST_F(CaptureFormats, ASerialTextOnBusyAtTenSamplesABitDecodesToExactlyItsText)
{
    const std::string text = "Vantrel capture: 10 samples a bit, 8N1.";
    const auto samples = SerialOnBusy(text, 10);
    const std::uint64_t rate = Capture({"--samples", std::to_string(samples.size()), "-o", Out("serial.sr")}, samples);
    ASSERT_GT(rate, 0u);
    EXPECT_EQ(DecodeBusy(Out("serial.sr"), (rate + 5) / 10), text);
}

TEST_F(CaptureFormats, ASerialTextHeldInTimeOnBusyDecodesToExactlyItsTextFromTheTimedVcd)
{
    // At 10 Bd a bit lasts 100 ms, held by the simulated port's clock however the capture
    // reads it. The decoder reads each bit at its middle, so the timed VCD decodes exactly
    // as long as no gap between two samples reached half a bit; a capture whose sampling
    // stood still that long (a machine's stall: a spinning thread on a busy machine waits
    // its turn for tens of ms) says nothing of the format, and another is taken in its place.
    const std::string text = "V!";
    constexpr int Baud = 10;
    constexpr std::uint64_t BitNs = 1'000'000'000 / Baud;
    WriteFile(port.File("serial.txt"), HeldSerialScript(text, static_cast<int>(BitNs / 1000)));
    const std::map<std::string, std::string> environment = {{"VANTREL_SIM_STATUS", port.File("serial.txt")}};
    // 2 + 20 + 2 bits (2.4 s) take about 1200 samples of 2 ms; 1300 cover them.
    constexpr std::size_t Count = 1300;
    const std::vector<std::string> arguments = {"--interval", "2000",          "--samples", std::to_string(Count),
                                                "--format",   "vcd-timed",     "-o",        Out("serial.vcd"),
                                                "--times",    Out("times.txt")};
    constexpr int Tries = 5;
    int judged = 0;
    std::uint64_t largestGapNs = 0;
    for (int attempt = 0; attempt < Tries && judged == 0; ++attempt) {
        const auto result = RunCapture(arguments, out.Path(), environment);
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        const auto times = ReadTimes(Out("times.txt"));
        ASSERT_EQ(times.size(), Count);
        ASSERT_GE(times.back(), 24 * BitNs) << "the capture ended inside the text";
        largestGapNs = 0;
        for (std::size_t i = 1; i < times.size(); ++i)
            largestGapNs = std::max(largestGapNs, times[i] - times[i - 1]);
        if (largestGapNs >= BitNs / 2)
            continue;
        ++judged;
        EXPECT_EQ(DecodeBusy(Out("serial.vcd"), Baud), text);
    }
    ASSERT_EQ(judged, 1) << Tries << " captures each stood still for half a bit or more, the last one for "
                         << largestGapNs << " ns";
}

}  // namespace

// One writer a format: a capture on the grid a recording at the same interval takes gives the
// file the same header, scope, timescale and rate text.
TEST_F(CaptureFormats, ACaptureAndARecordingAtOneRateWriteTheSameHeader)
{
    const struct {
        const char* extension;
        const char* headerEnd;
    } formats[] = {{"csv", "/ERROR,ONLINE,PAPEROUT,ACK,BUSY\n"}, {"vcd", "$enddefinitions $end\n"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.extension);
        const std::string captured = Out(std::string("capture.") + f.extension);
        const std::string recorded = Out(std::string("recording.") + f.extension);
        Capture({"--interval", "100", "--samples", "20", "--resample", "10000", "-o", captured});
        Capture({"--interval", "100", "--time", "2ms", "-o", recorded});
        const std::string ofCapture = Contents(captured);
        const std::string ofRecording = Contents(recorded);
        const std::size_t end = ofCapture.find(f.headerEnd);
        ASSERT_NE(end, std::string::npos) << ofCapture;
        EXPECT_EQ(ofCapture.substr(0, end), ofRecording.substr(0, end));
        EXPECT_THAT(ofCapture,
                    HasSubstr(std::string(f.extension) == "csv" ? "; Samplerate: 10 kHz\n" : "$timescale 1 us $end\n"));
    }
}
