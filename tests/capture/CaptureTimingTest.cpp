// SPDX-License-Identifier: GPL-3.0-or-later
// The times of captures by the real program on the simulated port: a timed VCD after a
// stall, made by the port's own pause or by stopping the process (SIGSTOP, SIGCONT), keeps
// every change within half a tick of the sample's measured time; a fixed-rate format is
// refused where its whole-Hz rate cannot be true, and warned of where a stall made it so; at
// interval 0 the gap warning counts the gaps far above the median that the times show.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/capture/CaptureFiles.h"
#include "tests/capture/CaptureProcess.h"
#include "tests/support/SigrokReadBack.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// One value change of a VCD: its time in ns, the status bit, the value.
struct TVcdChange {
    std::uint64_t Ns;
    int Bit;
    int Value;
};

struct TTimedVcd {
    std::uint64_t TickNs = 0;
    std::vector<TVcdChange> Changes;  // in the file's order
};

// A VCD as our timed writer lays it out: "$timescale N unit $end", "$var wire 1 ID NAME
// $end" for the lines in bit order from 3, "#T" and changes "VID".
TTimedVcd ReadTimedVcd(const std::string& file)
{
    TTimedVcd vcd;
    std::ifstream words(file);
    std::vector<std::string> ids;
    std::uint64_t at = 0;
    for (std::string word; words >> word;) {
        if (word == "$timescale") {
            std::uint64_t count = 0;
            std::string unit;
            words >> count >> unit;
            vcd.TickNs = count * (unit == "s" ? 1'000'000'000 : unit == "ms" ? 1'000'000 : unit == "us" ? 1000 : 1);
        } else if (word == "$var") {
            std::string type, width, id;
            words >> type >> width >> id;
            ids.push_back(id);
        } else if (word[0] == '#') {
            at = std::stoull(word.substr(1)) * vcd.TickNs;
        } else if (word[0] == '0' || word[0] == '1') {
            for (std::size_t k = 0; k < ids.size(); ++k)
                if (word.substr(1) == ids[k])
                    vcd.Changes.push_back({at, static_cast<int>(k) + 3, word[0] - '0'});
        }
    }
    return vcd;
}

// Each line's value changes of `samples` (every line at sample 0), with the samples' times.
std::vector<TVcdChange> SampleChanges(const std::vector<std::uint8_t>& samples, const std::vector<std::uint64_t>& times)
{
    std::vector<TVcdChange> changes;
    for (std::size_t i = 0; i < samples.size(); ++i)
        for (int bit = 3; bit < 8; ++bit)
            if (i == 0 || ((samples[i] ^ samples[i - 1]) >> bit & 1))
                changes.push_back({times[i], bit, samples[i] >> bit & 1});
    return changes;
}

// Every line changes only every few samples, so no two changes of a line fall into one tick
// of a fifth of the period: the file must hold each of them, at its sample's time.
std::vector<std::uint8_t> SlowlyChangingSamples(std::size_t count)
{
    std::vector<std::uint8_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::uint8_t>(0x07 | ((i / 3 * 37) & 0xF8));
    return samples;
}

void ExpectEveryChangeWithinHalfATick(const std::string& vcdFile, const std::vector<std::uint8_t>& samples,
                                      const std::vector<std::uint64_t>& times)
{
    const TTimedVcd vcd = ReadTimedVcd(vcdFile);
    ASSERT_GT(vcd.TickNs, 0u);
    const std::vector<TVcdChange> expected = SampleChanges(samples, times);
    ASSERT_EQ(vcd.Changes.size(), expected.size());
    std::size_t wrong = 0;
    std::string first;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const TVcdChange& want = expected[k];
        const TVcdChange& got = vcd.Changes[k];
        const std::uint64_t off = got.Ns > want.Ns ? got.Ns - want.Ns : want.Ns - got.Ns;
        if (got.Bit != want.Bit || got.Value != want.Value || 2 * off > vcd.TickNs) {
            if (wrong++ == 0)
                first = "change " + std::to_string(k) + ": at " + std::to_string(got.Ns) + " ns, measured " +
                        std::to_string(want.Ns) + " ns";
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << expected.size() << " changes, tick " << vcd.TickNs << " ns; the first: " << first;
}

class CaptureTiming : public ::testing::Test {
protected:
    std::string Out(const std::string& name) const { return out.File(name); }

    TScratchDir port;
    TScratchDir out;
};

TEST_F(CaptureTiming, ATimedVcdAcrossAStallKeepsEveryChangeWithinHalfATickOfItsMeasuredTime)
{
    // 100000 samples back to back take a few ms; the stall in their middle lasts far longer,
    // so that a tick chosen from the mean period would be many periods long.
    constexpr std::size_t Count = 100000;
    const std::vector<std::uint8_t> samples = SlowlyChangingSamples(Count);
    const std::vector<std::uint8_t> before(samples.begin(), samples.begin() + Count / 2);
    const std::vector<std::uint8_t> after(samples.begin() + Count / 2, samples.end());
    const struct {
        const char* what;
        const char* pause;    // the port stands still this long before the second half
        bool stopTheProcess;  // and the process is stopped for 3 s meanwhile
    } cases[] = {
        {"the port's pause of 1 s", "pause@1000000", false},
        {"a SIGSTOP for 3 s", "pause@2000000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(port.File("status.txt"), StatusScript(before) + c.pause + "\n" + StatusScript(after));
        TCaptureProcess capture({"--interval", "0", "--samples", std::to_string(Count), "--format", "vcd-timed", "-o",
                                 Out("stalled.vcd"), "--times", Out("times.txt")},
                                out.Path(), {{"VANTREL_SIM_STATUS", port.File("status.txt")}});
        if (c.stopTheProcess) {
            // Within the pause's 2 s, or before it: the capture cannot have ended yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            capture.Send(SIGSTOP);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            capture.Send(SIGCONT);
        }
        const TCaptureResult result = capture.Wait();
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        const std::vector<std::uint64_t> times = ReadTimes(Out("times.txt"));
        ASSERT_EQ(times.size(), Count);
        EXPECT_GE(times.back(), c.stopTheProcess ? 2'500'000'000u : 1'000'000'000u) << "the stall is in the times";
        ExpectEveryChangeWithinHalfATick(Out("stalled.vcd"), samples, times);
    }
}

TEST_F(CaptureTiming, AtIntervalZeroTheGapWarningCountsAndSumsOnlyTheGapsFarAboveTheMedian)
{
    // Three pauses of the port's own stand well out; the machine's stalls may add more, which
    // the measured times show too.
    WriteFile(port.File("status.txt"), "0x08*20000 pause@2000 0x10*20000 pause@2000 0x18*20000 pause@2000 0x20*20000");
    const TCaptureResult result =
        RunCapture({"--interval", "0", "--samples", "70000", "-o", Out("fast.csv"), "--times", Out("times.txt")},
                   out.Path(), {{"VANTREL_SIM_STATUS", port.File("status.txt")}});
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    const std::vector<std::uint64_t> times = ReadTimes(Out("times.txt"));
    ASSERT_EQ(times.size(), 70000u);
    std::vector<std::uint64_t> periods;
    for (std::size_t i = 1; i < times.size(); ++i)
        periods.push_back(times[i] - times[i - 1]);
    std::vector<std::uint64_t> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>((sorted.size() - 1) / 2),
                     sorted.end());
    const double least = std::max(10000.0, 100.0 * static_cast<double>(sorted[(sorted.size() - 1) / 2]));
    // The program's histogram takes the median and the bound to within a fraction of a percent.
    std::size_t surely = 0, maybe = 0;
    double surelyNs = 0, maybeNs = 0;
    for (const std::uint64_t p : periods) {
        if (static_cast<double>(p) > least * 1.01)
            ++surely, surelyNs += static_cast<double>(p);
        if (static_cast<double>(p) > least * 0.99)
            ++maybe, maybeNs += static_cast<double>(p);
    }
    ASSERT_GE(surely, 3u) << "the pauses";

    // "warning: N gap(s) of T UNIT in all exceeded 100 median periods and 10.000 µs; --time-critical ..."
    const std::size_t at = result.Errors.find("warning: ");
    ASSERT_NE(at, std::string::npos) << result.Errors;
    std::size_t count = 0;
    double total = 0;
    char unit[8] = {};
    int after = 0;
    ASSERT_EQ(std::sscanf(result.Errors.c_str() + at, "warning: %zu %*s of %lf %7s in all exceeded%n", &count, &total,
                          unit, &after),
              3)
        << result.Errors;
    const std::string rest = " 100 median periods and 10.000 µs; --time-critical";
    ASSERT_TRUE(after > 0 && result.Errors.compare(at + static_cast<std::size_t>(after), rest.size(), rest) == 0)
        << result.Errors;
    const std::string u = unit;
    const double scale = u == "s" ? 1e9 : u == "ms" ? 1e6 : u == "µs" ? 1e3 : 0;
    ASSERT_GT(scale, 0) << unit;
    const double totalNs = total * scale;
    EXPECT_GE(count, surely) << result.Errors;
    EXPECT_LE(count, maybe) << result.Errors;
    EXPECT_GE(totalNs, surelyNs - scale / 1000) << result.Errors;
    EXPECT_LE(totalNs, maybeNs + scale / 1000) << result.Errors;
}

TEST_F(CaptureTiming, AFixedRateFormatWhoseWholeHertzAreOffByOverAPercentIsRefusedBeforeThePortOpens)
{
    const struct {
        const char* interval;
        const char* file;
        const char* format;  // empty: from the file's extension
        bool refused;
    } cases[] = {
        {"2000000", "slow.sr", "", true},  // 0.5 Hz, written as 1 Hz
        {"400000", "slow.csv", "", true},  // 2.5 Hz as 3 Hz: 20 % off
        {"400000", "slow.vcd", "", true},  {"400000", "slow.vcd", "vcd-timed", false},
        {"400000", "slow.txt", "", false},  // a dump carries no rate
        {"30000", "slow.sr", "", false},    // 33.3 Hz as 33 Hz: exactly 1 % off
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.interval) + " us, " + c.file + " " + c.format);
        std::filesystem::remove(port.File("port.log"));
        std::vector<std::string> arguments = {"--interval", c.interval, "--samples", "2", "-o", Out(c.file)};
        if (*c.format != '\0')
            arguments.insert(arguments.end(), {"--format", c.format});
        const TCaptureResult result = RunCapture(arguments, out.Path(), {{"VANTREL_SIM_LOG", port.File("port.log")}});
        if (c.refused) {
            EXPECT_EQ(result.ExitCode, 2);
            EXPECT_THAT(result.Errors, HasSubstr("--interval: " + std::string(c.interval) + " µs"));
            EXPECT_THAT(result.Errors, HasSubstr("vcd-timed"));
            EXPECT_THAT(result.Errors, HasSubstr("--times"));
            EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
            EXPECT_FALSE(ReadPortLog(port.File("port.log")).Opened) << "the port was opened";
        } else {
            // (A stall may still make its measured rate so; the warning then is the next test's.)
            EXPECT_EQ(result.ExitCode, 0) << result.Errors;
            EXPECT_TRUE(std::filesystem::exists(Out(c.file)));
        }
        std::filesystem::remove(Out(c.file));
    }
}

TEST_F(CaptureTiming, AStallThatPutsTheWholeHertzRateOverAPercentOffIsWrittenWithAWarningOfItsSize)
{
    // 100 ms a period, but the port stands still 150 ms in the second read: about 175 ms a
    // period measured, 5.7 Hz, written as 6 Hz.
    WriteFile(port.File("status.txt"), "0x0F pause@150000 0x17 0x1F");
    const TCaptureResult result =
        RunCapture({"--interval", "100000", "--samples", "3", "-o", Out("stalled.sr"), "--times", Out("times.txt")},
                   out.Path(), {{"VANTREL_SIM_STATUS", port.File("status.txt")}});
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    const std::vector<std::uint64_t> times = ReadTimes(Out("times.txt"));
    ASSERT_EQ(times.size(), 3u);
    const double measuredHz = 1e9 / (static_cast<double>(times.back()) / 2);
    const auto writtenHz = static_cast<std::uint64_t>(std::llround(measuredHz));
    char warning[160];
    std::snprintf(warning, sizeof warning,
                  "warning: the sr format carries whole Hz only: %llu Hz for the measured %.6g Hz, %.1f %% off",
                  static_cast<unsigned long long>(writtenHz), measuredHz,
                  std::abs(static_cast<double>(writtenHz) - measuredHz) / measuredHz * 100);
    EXPECT_THAT(result.Errors, HasSubstr(warning));
    const TSigrokReading reading = ReadWithSigrok(Out("stalled.sr"));
    EXPECT_EQ(reading.SampleRateHz, writtenHz);
    EXPECT_TRUE(reading.Samples == AsSigrokSamples({0x0F, 0x17, 0x1F}));
}

TEST_F(CaptureTiming, ACaptureEndsAtItsLastReadAndACtrlCInsideADelayEndsItAtOnce)
{
    // The longest interval, 50 s: waiting out one delay more than the case needs shows as a
    // gap of 50 s between the last read and the port's close; the bound of 25 s is only the
    // middle between the two.
    constexpr long long HalfTheIntervalNs = 25'000'000'000;
    const struct {
        const char* what;
        const char* samples;
        bool interrupt;  // a Ctrl-C once the first sample is read
        const char* summary;
    } cases[] = {
        {"a single sample", "1", false, "1 sample, so no period"},
        {"a Ctrl-C in the first delay", "3", true, "1 of 3 samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = port.File("port.log");
        std::filesystem::remove(log);
        TCaptureProcess capture({"--interval", "50000000", "--samples", c.samples, "-o", Out("slow.txt")}, out.Path(),
                                {{"VANTREL_SIM_LOG", log}});
        long long interruptedAt = 0;
        if (c.interrupt) {
            ASSERT_TRUE(Eventually([&] { return !ReadPortLog(log).Reads.empty(); }));
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            interruptedAt = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
            capture.Interrupt();
        }
        const TCaptureResult result = capture.Wait();
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(c.summary));
        const TPortLog read = ReadPortLog(log);
        ASSERT_EQ(read.Reads.size(), 1u);
        ASSERT_TRUE(read.Closed);
        EXPECT_LT(read.CloseTime - std::max(read.ReadTimes.back(), interruptedAt), HalfTheIntervalNs);
    }
}

}  // namespace
