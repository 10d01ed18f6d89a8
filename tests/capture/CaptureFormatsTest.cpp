// SPDX-License-Identifier: GPL-3.0-or-later
// Captures by the real program written in the formats for sigrok and read back by
// sigrok-cli: every value at the measured rate, a million samples, a serial text on BUSY
// decoded by sigrok's UART decoder, and the demo waveform's text from the timed VCD.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    const TProgramRun decoded = RunProgram({"sigrok-cli", "-i", file, "-P",
                                            "uart:rx=BUSY:baudrate=" + std::to_string(baud) + ":invert_rx=yes", "-B",
                                            "uart=rx"});
    EXPECT_EQ(decoded.ExitCode, 0) << decoded.Err;
    return decoded.Out;
}

class CaptureFormats : public ::testing::Test {
protected:
    // Captures `arguments` on a port that returns `samples`, or the demo waveform when
    // there are none; returns the rate the summary gives.
    std::uint64_t Capture(std::vector<std::string> arguments, const std::vector<std::uint8_t>& samples = {})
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
    const std::uint64_t rate =
        Capture({"--samples", std::to_string(samples.size()), "-o", Out("serial.sr")}, samples);
    ASSERT_GT(rate, 0u);
    EXPECT_EQ(DecodeBusy(Out("serial.sr"), (rate + 5) / 10), text);
}

// The decoded demo text holds whole copies of the text the demo sends, after a first copy
// that the capture may have begun inside; returns how many, or 0 when any is wrong.
std::size_t WholeDemoCopies(const std::string& decoded)
{
    const std::string copy = "Vantrel demo\r\n";
    const auto first = decoded.find(copy);
    if (first == std::string::npos)
        return 0;
    std::size_t copies = 0;
    std::size_t at = first;
    for (; at + copy.size() <= decoded.size(); at += copy.size(), ++copies)
        if (decoded.compare(at, copy.size(), copy) != 0)
            return 0;
    // What follows the last whole copy is the beginning of one.
    return copy.compare(0, decoded.size() - at, decoded, at) == 0 ? copies : 0;
}

TEST_F(CaptureFormats, TheDemoTextAt10UsDecodesFromTheMeasuredRateAndFromTheTimedVcd)
{
    // A gap inside a frame breaks that frame (a shared machine stalls a thread now and then,
    // this one for 100 us every 20 ms): each way gets many short tries.
    constexpr int Tries = 30;
    const struct {
        const char* file;
        const char* format;
    } cases[] = {{"demo.sr", "sr"}, {"demo.vcd", "vcd-timed"}};
    for (const auto& c : cases) {
        std::size_t copies = 0;
        std::string decoded;
        for (int attempt = 0; attempt < Tries && copies == 0; ++attempt) {
            Capture({"--interval", "10", "--samples", "4000", "--time-critical", "--format", c.format, "-o",
                     Out(c.file)});
            decoded = DecodeBusy(Out(c.file), 9600);
            copies = WholeDemoCopies(decoded);
        }
        // 4000 samples of about 10.2 us span nearly two of the demo's 20.83 ms repeats.
        EXPECT_GE(copies, 1u) << c.format << ": " << decoded;
    }
}

}  // namespace
