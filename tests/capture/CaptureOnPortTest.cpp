// SPDX-License-Identifier: GPL-3.0-or-later
// Captures by the real program on the simulated port, checked sample by sample against the
// port's own log: the modes and ports, the sample times, the summary, and Ctrl-C in each
// phase with a real SIGINT.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/capture/CaptureFiles.h"
#include "tests/capture/CaptureProcess.h"
#include "tests/capture/ScriptedPortTest.h"
#include "tests/support/SchedulingRights.h"
#include "tools/capture/RealTimeLimit.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Runs the real capture program against a port that replays a script, and compares the dump, the
// times file and the summary with the port's own log of the same run. A test starts the program
// through RunCapture, or through TCaptureProcess when it has to send signals, with Port() as its
// environment, and reads Log() after the end. The signal tests first wait until the log or
// standard error shows the phase they aim at, so the order of those steps matters.
class CaptureOnPort : public TScriptedPortTest {
protected:
    // The samples that a capture of `taken` samples must hold: the last `taken` reads of
    // the port (those before them were the trigger wait's), and the reads' times.
    static std::vector<std::uint8_t> LastReads(const TPortLog& log, std::size_t taken)
    {
        // Needs at least `taken` reads in the log, or the start would lie before begin(). With 12
        // reads and `taken` 8, the first 4 are left out.
        return {log.Reads.end() - static_cast<std::ptrdiff_t>(taken), log.Reads.end()};
    }
};

// Each sample's time, relative to the first, must lie between the port's reads around it:
// after its own read and before the next (or the port's close), as the port's log stamps
// them on the same clock. Checks the order, not the speed.
void ExpectTimesBetweenTheReads(const std::vector<std::uint64_t>& times, const TPortLog& log)
{
    const std::size_t taken = times.size();
    // These two checks keep end() - taken inside the vector and make first[1] exist. A failed
    // ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_GE(log.ReadTimes.size(), taken);
    ASSERT_GT(taken, 1u);
    const auto first = log.ReadTimes.end() - static_cast<std::ptrdiff_t>(taken);
    // Sample 0 was stamped somewhere between read0 and read1, so a time relative to it is
    // uncertain by that span. With reads at 100, 200 and 300 and the close at 400, sample 1 must
    // lie above 200 - 200 = 0 and below 300 - 100 = 200, sample 2 above 100 and below 300.
    const long long read0 = first[0];
    const long long read1 = first[1];
    EXPECT_EQ(times[0], 0u);
    for (std::size_t i = 1; i < taken; ++i) {
        const auto t = static_cast<long long>(times[i]);
        // The last sample has no read after it, so the close bounds it.
        const long long next = i + 1 < taken ? first[static_cast<std::ptrdiff_t>(i + 1)] : log.CloseTime;
        EXPECT_GT(t, first[static_cast<std::ptrdiff_t>(i)] - read1) << "sample " << i;
        EXPECT_LT(t, next - read0) << "sample " << i;
    }
}

// One run of the table below: what the program and the port are given, and the eight samples that
// both the log and the dump must then hold.
struct ScriptedCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string base;  // the one base the simulated port answers at; empty: all three
    std::string script;
    // The address each logged status read must carry, the base plus 1: 0x279 for 0x278.
    std::uint32_t statusRegister;
    std::vector<std::uint8_t> samples;
};

TEST_F(CaptureOnPort, StoresTheReadsAfterTheTriggerSampleBySample)
{
    // In a script `0xF8*3` stands for three reads of 0xF8. In the second case 0x00 three times and
    // 0x7F have bit 7 clear, 0x80 sets it and ends the wait, and the first sample is the 1 after
    // it. In the third case 0xF7 already has bit 3 clear, so the first poll ends the wait and 0x11
    // is stored first. In the fourth the port answers at another base than the one asked for, so
    // its 1 2 3 must not appear.
    const ScriptedCase cases[] = {
        {"immediate at the default port",
         {},
         "0x278",
         "0x78 0xF8*3 0x00*2 0x80 7",
         0x279,
         {0x78, 0xF8, 0xF8, 0xF8, 0x00, 0x00, 0x80, 7}},
        {"BUSY at 1 after four polls, at 0x378",
         {"--port", "0x378", "--trigger", "7", "--level", "1"},
         "0x378",
         "0x00*3 0x7F 0x80 1 2 3 4 5 6 7 8",
         0x379,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"/ERROR at 0, already there, at 0x3BC",
         {"--port", "0x3BC", "--trigger", "3"},
         "0x3BC",
         "0xF7 0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88",
         0x3BD,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"a port that does not answer reads 0xFF",
         {"--port", "0x378"},
         "0x3BC",
         "1 2 3",
         0x379,
         std::vector<std::uint8_t>(8, 0xFF)},
        {"0x378 written in decimal", {"--port", "888"}, "0x378", "1 2 3 4 5 6 7 8", 0x379, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        // Without this, the log read below could hold events of the case before.
        std::filesystem::remove(Log());
        auto arguments = c.arguments;
        arguments.insert(arguments.end(),
                         {"--samples", "8", "--interval", "5", "-o", Out("buf_data.txt"), "--times", Out("times.txt")});
        const auto result = RunCapture(arguments, out.Path(), Port(c.script, c.base));
        ASSERT_EQ(result.ExitCode, 0) << c.what << "\n" << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr("8 samples in ")) << c.what;
        // True only for the case where no port answers, as all eight expected samples are 0xFF
        // there.
        const bool floating = std::all_of(c.samples.begin(), c.samples.end(), [](std::uint8_t s) { return s == 0xFF; });
        // Comparing the two truth values checks both ways: the note must be there when every
        // sample is 0xFF and must be missing otherwise.
        EXPECT_EQ(result.Errors.find("note: every status read gave 0xFF, as a base where no port answers reads: is "
                                     "the port at 0x") != std::string::npos,
                  floating)
            << c.what;
        if (floating) {
            EXPECT_THAT(result.Errors, HasSubstr("--port names its base")) << c.what;
        }

        auto dump = ReadDump(Out("buf_data.txt"));
        // The dump has 65535 bytes however few samples were taken: here 8 samples and 65527 zeros.
        ASSERT_EQ(dump.size(), 65535u) << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(dump.begin(), dump.begin() + 8), c.samples) << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(dump.begin() + 8, dump.end()), std::vector<std::uint8_t>(65527, 0))
            << c.what;

        const auto log = ReadPortLog(Log());
        // The log must end in the same eight values, which ties the dump to what the port really
        // gave and not just to the table.
        EXPECT_EQ(LastReads(log, 8), c.samples) << c.what;
        for (const auto address : log.ReadAddresses)
            EXPECT_EQ(address, c.statusRegister) << c.what;
        // One read of the control register before the first sample, and the summary gives its
        // lines: the simulated port's register starts at 0, a base that does not answer reads 0xFF.
        ASSERT_EQ(log.ControlReads.size(), 1u) << c.what;
        EXPECT_LT(log.ControlReadTimes.front(), log.ReadTimes.front()) << c.what;
        // nStrobe and nAutoFd are the inverse of their register bits while nInit follows its bit,
        // so 0x00 gives high, high, low and 0xFF gives low, low, high.
        EXPECT_THAT(
            result.Errors,
            HasSubstr(floating ? "(register 0xFF): nStrobe (pin 1) low, nAutoFd (pin 14) low, nInit (pin 16) high"
                               : "(register 0x00): nStrobe (pin 1) high, nAutoFd (pin 14) high, nInit (pin 16) low"))
            << c.what;
        EXPECT_TRUE(log.Opened && log.Closed && !log.EventAfterClose) << c.what;

        const auto times = ReadTimes(Out("times.txt"));
        ASSERT_EQ(times.size(), 8u) << c.what;
        ExpectTimesBetweenTheReads(times, log);
        // The interval of 5 µs is 5000 ns, and the bound leaves 1 ns of slack. There is no upper
        // bound, since a busy machine may stretch a gap.
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 4999u) << c.what << ": a delay waits its interval";
        // FilesIn sorts the names, so the order here is fixed. A file left over beside the two
        // results would fail this.
        EXPECT_THAT(FilesIn(out.Path()), ElementsAre("buf_data.txt", "times.txt")) << c.what;
    }
}

TEST_F(CaptureOnPort, TheSummaryGivesCountDurationMeanPeriodAndLargestGap)
{
    const auto result =
        RunCapture({"--samples", "2000", "--interval", "20", "-o", Out("buf_data.txt"), "--times", Out("times.txt")},
                   out.Path(), Port("0x5A"));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    const auto times = ReadTimes(Out("times.txt"));
    ASSERT_EQ(times.size(), 2000u);
    // Finds the largest gap and the index of the sample after it. The strict comparison keeps the
    // first of equal gaps: times 0, 20, 60, 100 give 40 before sample 2.
    std::uint64_t largest = 0;
    std::size_t before = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > largest) {
            largest = times[i] - times[i - 1];
            before = i;
        }
    const double duration = static_cast<double>(times.back());
    double durationMs = 0;
    double meanUs = 0;
    unsigned long long rate = 0;
    double gap = 0;
    // Holds the 7 bytes that %7s may store and the final zero. The unit is read together with its
    // comma, and µ takes two bytes in UTF-8.
    char gapUnit[8] = {};
    std::size_t gapBefore = 0;
    // sscanf matches from the start of the text, so the summary must be the first thing on
    // standard error; a warning printed ahead of it would fail here.
    ASSERT_EQ(std::sscanf(result.Errors.c_str(),
                          "2000 samples in %lf ms, mean period %lf µs (%llu Hz)\nlargest gap %lf %7s before sample %zu",
                          &durationMs, &meanUs, &rate, &gap, gapUnit, &gapBefore),
              6)
        << result.Errors;
    EXPECT_NEAR(durationMs, duration / 1e6, 0.001);
    // 2000 samples have 1999 periods between them. A duration of 40,000,000 ns would give 40 ms, a
    // mean of about 20.010 µs and a rate of 49975 Hz.
    EXPECT_NEAR(meanUs, duration / 1999 / 1e3, 0.001);
    EXPECT_EQ(rate, static_cast<std::uint64_t>(std::llround(1999 / (duration / 1e9))));
    // The keys keep the comma that %7s reads along with the unit; the values turn the gap into
    // nanoseconds.
    const std::map<std::string, double> scale = {{"ns,", 1}, {"µs,", 1e3}, {"ms,", 1e6}, {"s,", 1e9}};
    ASSERT_TRUE(scale.contains(gapUnit)) << gapUnit;
    // The tolerance is relative, a thousandth of the gap, because the number is printed in a unit
    // that depends on its size.
    EXPECT_NEAR(gap * scale.at(gapUnit), static_cast<double>(largest), 1e-3 * static_cast<double>(largest));
    EXPECT_EQ(gapBefore, before);
    const bool warned = result.Errors.find("warning: a gap of") != std::string::npos;
    // The warning must appear exactly when the largest gap is over twice the mean period: for a
    // mean of 20 µs, above 40 µs.
    EXPECT_EQ(warned, static_cast<double>(largest) > 2 * duration / 1999);
}

TEST_F(CaptureOnPort, CtrlCWhileWaitingCapturesAllSamplesAtOnce)
{
    TCaptureProcess capture({"--trigger", "3", "--samples", "50", "--interval", "10", "-o", Out("buf_data.txt"),
                             "--times", Out("times.txt")},
                            out.Path(), Port("0xFF"));  // /ERROR never reads 0
    // SizeOf gives 0 while the log does not exist yet, so the wait can begin at once. A log of
    // this size shows that polling is under way; an earlier signal could reach the program before
    // it is ready to take one.
    ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 1000; }));
    capture.Interrupt();
    const auto result = capture.Wait();
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("Ctrl-C: the wait ends, sampling starts at once"));
    EXPECT_THAT(result.Errors, HasSubstr("\n50 samples in "));
    const auto dump = ReadDump(Out("buf_data.txt"));
    ASSERT_EQ(dump.size(), 65535u);
    // The script only gives 0xFF, so the zeros that fill the rest of the dump cannot pass for
    // samples.
    EXPECT_EQ(std::vector<std::uint8_t>(dump.begin(), dump.begin() + 50), std::vector<std::uint8_t>(50, 0xFF));
    const auto log = ReadPortLog(Log());
    EXPECT_GT(log.Reads.size(), 50u) << "the wait polled before the samples";
    EXPECT_TRUE(log.Closed && !log.EventAfterClose);
    const auto times = ReadTimes(Out("times.txt"));
    ASSERT_EQ(times.size(), 50u);
    ExpectTimesBetweenTheReads(times, log);
}

TEST_F(CaptureOnPort, CtrlCWhileSamplingEndsAtTheSampleReachedAndWritesWhatWasTaken)
{
    // Counts up through all byte values, so neighbouring reads differ and a lost, doubled or
    // shifted sample shows when the dump is compared with the log.
    std::string script;
    for (int v = 0; v < 256; ++v)
        script += std::to_string(v) + " ";
    // 60000 samples at 1000 µs take at least a minute, which leaves ample time for the signal to
    // arrive during sampling.
    TCaptureProcess capture(
        {"--samples", "60000", "--interval", "1000", "-o", Out("buf_data.txt"), "--times", Out("times.txt")},
        out.Path(), Port(script));
    ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 1000; }));
    capture.Interrupt();
    const auto result = capture.Wait();
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("Ctrl-C: sampling ends at the sample reached"));
    EXPECT_THAT(result.Errors, ::testing::Not(HasSubstr("elapsed"))) << "no progress line off a terminal";

    const auto log = ReadPortLog(Log());
    // Without a trigger there are no polls before the samples, so each status read in the log is a
    // sample and their number is the count the summary must name.
    const std::size_t taken = log.Reads.size();
    ASSERT_GT(taken, 1u);
    ASSERT_LT(taken, 60000u);
    EXPECT_THAT(result.Errors, HasSubstr("\n" + std::to_string(taken) + " of 60000 samples in "));
    const auto dump = ReadDump(Out("buf_data.txt"));
    ASSERT_EQ(dump.size(), 65535u);
    EXPECT_EQ(std::vector<std::uint8_t>(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(taken)), log.Reads);
    // As many zeros as there are bytes left means that nothing but zeros follows the samples
    // taken.
    EXPECT_EQ(std::count(dump.begin() + static_cast<std::ptrdiff_t>(taken), dump.end(), 0),
              static_cast<std::ptrdiff_t>(65535 - taken));
    EXPECT_TRUE(log.Closed && !log.EventAfterClose);
    const auto times = ReadTimes(Out("times.txt"));
    ASSERT_EQ(times.size(), taken);
    ExpectTimesBetweenTheReads(times, log);
}

TEST_F(CaptureOnPort, ASecondCtrlCEndsWithExitCode130WritingNothing)
{
    TCaptureProcess capture({"--trigger", "3", "--samples", "60000", "--interval", "1000", "-o", Out("buf_data.txt"),
                             "--times", Out("times.txt")},
                            out.Path(), Port("0xFF"));
    ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 1000; }));
    capture.Interrupt();
    // The first signal must have been taken before the second is sent: a pending SIGINT absorbs
    // another one, and the program would see a single Ctrl-C.
    ASSERT_TRUE(Eventually([&] { return capture.Errors().find("the wait ends") != std::string::npos; }));
    capture.Interrupt();
    const auto result = capture.Wait();
    // 130 is 128 plus SIGINT's number 2. Wait() fills in ExitCode only after a normal exit, so
    // this also shows that the signal did not kill the program.
    EXPECT_EQ(result.ExitCode, 130) << result.Errors;
    EXPECT_THAT(result.Errors, ::testing::Not(HasSubstr("samples in")));
    EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
    const auto log = ReadPortLog(Log());
    EXPECT_TRUE(log.Opened && log.Closed);
    EXPECT_FALSE(log.EventAfterClose) << "no read after the port's close";
}

TEST_F(CaptureOnPort, OnATerminalACaptureOfOverASecondShowsItsProgress)
{
    // Progress depends on the expected length: 150000 samples at 10 µs make 1.5 s, 500 make 5 ms.
    const struct {
        std::vector<std::string> arguments;
        bool progress;
    } cases[] = {
        {{"--samples", "150000", "--interval", "10"}, true},  // 1.5 s by its intervals
        {{"--samples", "500", "--interval", "10"}, false},
    };
    for (const auto& c : cases) {
        // Declared before the process, so it is destroyed after it and the terminal stays open as
        // long as the child may write to it.
        TTerminal terminal;
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"-o", Out("capture.sr")});
        TCaptureProcess capture(arguments, out.Path(), Port("0x42"), DemoCapture, terminal.Path());
        const auto result = capture.Wait();
        EXPECT_EQ(result.ExitCode, 0);
        // Read after the program's end, because Read() does not wait for more text. Standard error
        // went to the terminal, so result.Errors cannot serve here.
        const std::string shown = terminal.Read();
        // Relies on each case giving the value of --samples as its second argument.
        const std::string& count = c.arguments[1];
        EXPECT_THAT(shown, HasSubstr(count + " samples in ")) << shown;
        if (c.progress) {
            EXPECT_THAT(shown, ::testing::ContainsRegex("[0-9]+ of " + count +
                                                        " samples, [0-9.]+ m?s elapsed, "
                                                        "[0-9.]+ m?s remaining"));
            // The carriage return goes back to the line's start and the escape sequence erases to
            // its end, so nothing of a longer progress line remains behind the summary.
            EXPECT_THAT(shown, HasSubstr("\r\033[K" + count + " samples in ")) << "the line is cleared first";
        } else {
            EXPECT_THAT(shown, ::testing::Not(HasSubstr("elapsed"))) << shown;
        }
    }
}

TEST_F(CaptureOnPort, ATimeCriticalCaptureSaysWhenTheRealTimeLimitStalledIt)
{
    const TRealTimeLimit limit = ReadRealTimeLimit();
    if (!MayUseRealTime() || !limit.Throttles())
        GTEST_SKIP() << "no real-time scheduling here, or no limit on it";
    // 250000 samples at 10 µs last at least 2.5 s, which spans two whole periods if the limit's
    // period is 1 s.
    const auto result = RunCapture({"--time-critical", "--interval", "10", "--samples", "250000", "-o",
                                    Out("capture.sr"), "--times", Out("times.txt")},
                                   out.Path(), Port("0x42"));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, ::testing::Not(HasSubstr("real-time priority was refused")));
    // Whether the run stood still for about the limit's stall, about once in each period,
    // as its times show.
    const auto times = ReadTimes(Out("times.txt"));
    ASSERT_EQ(times.size(), 250000u);
    const auto stall = static_cast<std::uint64_t>(limit.StallNs());
    std::uint64_t stalls = 0;
    // Counts the gaps between half and twice the expected stall, adding each comparison as 0 or 1.
    // For a stall of 50 ms that is 25 to 100 ms, so short scheduling delays stay out.
    for (std::size_t i = 1; i < times.size(); ++i)
        stalls += times[i] - times[i - 1] >= stall / 2 && times[i] - times[i - 1] <= stall * 2;
    const auto periods = times.back() / static_cast<std::uint64_t>(limit.PeriodUs * 1000);
    // Stalls must show in at least half of the periods: with 2 periods one is enough, with 5 it
    // takes 3. A single odd delay in a long run does not count as throttling.
    const bool throttled = stalls > 0 && stalls * 2 >= std::max<std::uint64_t>(periods, 1);
    // Passes on a machine that throttled the run and on one that did not, as long as the program
    // says what the times show.
    EXPECT_EQ(result.Errors.find("real-time throttling: ") != std::string::npos, throttled) << result.Errors;
    if (throttled) {
        EXPECT_THAT(result.Errors, HasSubstr("sudo sysctl kernel.sched_rt_runtime_us=-1"));
    }
}

}  // namespace
