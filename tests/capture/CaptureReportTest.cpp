// SPDX-License-Identifier: GPL-3.0-or-later
// What a capture's summary measures and says, from sample times laid down by the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"
#include "tests/portio/PortTestSupport.h"
#include "tools/capture/CaptureSummary.h"
#include "tools/capture/ProgressLine.h"
#include "tools/capture/RealTimeLimit.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Sample times and stall lengths in these tests are in nanoseconds, while TRealTimeLimit is filled
// in microseconds, so a stall of 50 * Ms answers to 50000 of the limit's units.
constexpr std::int64_t Ms = 1000000;

// Times in nanoseconds on the program's counter, for samples taken back to back.
TSampleTimes TimesOf(const std::vector<std::int64_t>& ticks)
{
    TSampleTimes times(ticks.size(), 0, 1000000000);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        times.Record(i, ticks[i]);
    return times;
}

// `seconds` of samples every millisecond, with a stall of `stall` ns once in every second.
std::vector<std::int64_t> OneMillisecondWithStalls(int seconds, std::int64_t stall)
{
    std::vector<std::int64_t> ticks;
    std::int64_t t = 7;
    // Each second has 950 samples: 949 gaps of 1 ms, then the stall, so a 50 ms stall makes a
    // round of 999 ms. The time added after the very last sample is never pushed, so N seconds
    // show only N - 1 stalls. With `stall` equal to Ms the times are simply even.
    for (int i = 0; i < seconds * 950; ++i) {
        ticks.push_back(t);
        t += (i % 950 == 949) ? stall : Ms;
    }
    return ticks;
}

const TRealTimeLimit Default{950000, 1000000};

TEST(CaptureReport, MeasuresDurationLargestGapAndWhereItFell)
{
    // The gaps are 10, 10, 75 and 10 ns. They add up to 105 ns, and the mean divides by the four
    // gaps, not the five samples: 105 / 4 = 26.25. The largest is named by the index of the sample
    // that ends it, 3.
    const auto times = TimesOf({1000, 1010, 1020, 1095, 1105});
    const auto stats = MeasureCapture(times, 5, 5, 0);
    EXPECT_EQ(stats.DurationNs, 105u);
    EXPECT_EQ(stats.LargestGapNs, 75u);
    EXPECT_EQ(stats.LargestGapBefore, 3u);
    EXPECT_DOUBLE_EQ(stats.MeanPeriodNs(), 26.25);
    // Only the samples taken count.
    EXPECT_EQ(MeasureCapture(times, 3, 5, 0).DurationNs, 20u);
}

TEST(CaptureReport, TheRateIsTheMeasuredOneInWholeHertz)
{
    TCaptureStatistics stats;
    stats.Taken = 65535;
    stats.Requested = 65535;
    // The rate must come from periods, one fewer than the samples: 65534 / 0.668214 s is 98073.4,
    // cut to 98073. Dividing 65535 by the same time would give about 98075, and the requested 10
    // µs interval would give 100000.
    stats.DurationNs = 668214000;  // 65534 periods of 10.1964 us
    EXPECT_EQ(SampleRateHz(stats, 10), 98073u);

    // A single sample leaves no period to measure, so the rate falls back on the requested
    // interval in microseconds: 1000000 / 3 gives 333333. An interval of 0 must not divide by zero
    // and counts as 1 MHz, and the longest interval still yields 1, not 0.
    const struct {
        std::int32_t interval;
        std::uint64_t rate;
    } single[] = {{10, 100000}, {0, 1000000}, {3, 333333}, {MaxInterval, 1}};
    stats.Taken = 1;
    stats.DurationNs = 0;
    for (const auto& c : single)
        EXPECT_EQ(SampleRateHz(stats, c.interval), c.rate) << c.interval;
}

TEST(CaptureReport, TheSummaryCountsWhatWasTakenOfWhatWasAsked)
{
    const auto times = TimesOf({0, 10000, 20000, 30000});
    const struct {
        std::size_t taken;
        std::size_t requested;
        const char* first;
    } cases[] = {
        {4, 4, "4 samples in 30.000 µs, mean period 10.000 µs (100000 Hz)\n"},
        {3, 4, "3 of 4 samples in 20.000 µs, mean period 10.000 µs (100000 Hz)\n"},
        {1, 4, "1 of 4 samples, so no period was measured; the files carry 100000 Hz\n"},
    };
    for (const auto& c : cases) {
        const auto stats = MeasureCapture(times, c.taken, c.requested, 0);
        const auto text = CaptureSummary(stats, SampleRateHz(stats, 10), {});
        // Only the first line is compared, its newline included. If the text had no newline, npos
        // + 1 would wrap to 0 and the empty string would fail the comparison.
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.first);
        EXPECT_THAT(text, Not(HasSubstr("warning")));
    }
}

TEST(CaptureReport, AGapOverTwiceTheMeanPeriodIsWarnedOfWithTheHint)
{
    // The five gaps add up to 110 µs, a mean of 22 µs, so the 70 µs gap is well over the 44 µs
    // that twice the mean allows.
    const auto times = TimesOf({0, 10000, 20000, 90000, 100000, 110000});
    const auto stats = MeasureCapture(times, 6, 6, 0);
    const auto plain = CaptureSummary(stats, 1, {});
    EXPECT_THAT(plain, HasSubstr("largest gap 70.000 µs, before sample 3\n"));
    EXPECT_THAT(plain, HasSubstr("warning: a gap of 70.000 µs exceeded twice the mean period; --time-critical"));

    // A capture that already ran time-critical is not told to use that option, so the sentence
    // ends at the full stop. One long gap must not be put down to throttling either, although the
    // limit is known here.
    const auto critical = CaptureSummary(stats, 1, {true, true, Default, {}});
    EXPECT_THAT(critical, HasSubstr("warning: a gap of 70.000 µs exceeded twice the mean period.\n"));
    EXPECT_THAT(critical, Not(HasSubstr("real-time throttling")));
}

TEST(CaptureReport, ReadsBackToBackWarnOnlyOfGapsOverAHundredMediansAndTenMicroseconds)
{
    // 2000 reads `period` ns apart, with the gaps given in place of some of them.
    const auto timesWith = [](std::int64_t period, const std::vector<std::int64_t>& gaps) {
        std::vector<std::int64_t> ticks;
        std::int64_t t = 0;
        for (std::size_t i = 0; i < 2000; ++i) {
            ticks.push_back(t);
            // Gap k follows sample 500 * k + 1, so 2000 reads have room for at most four gaps; a
            // fifth would be silently left out. So few gaps leave the median at `period`.
            t += i % 500 == 1 && i / 500 < gaps.size() ? gaps[i / 500] : period;
        }
        return TimesOf(ticks);
    };
    // Both thresholds must be passed, and the rows test each alone. At 80 ns, 100 medians are 8
    // µs, so a 9 µs gap passes that but not the 10 µs floor. At 1000 ns they are 100 µs, which 90
    // µs stays under. In the third row 20, 30 and 1000 µs count and add up to 1.050 ms, while 5 µs
    // does not.
    const struct {
        const char* what;
        std::int64_t period;
        std::vector<std::int64_t> gaps;
        const char* warning;  // nullptr: none
    } cases[] = {
        {"interrupts of some µs", 80, {2000, 3000, 9000}, nullptr},
        {"over 10 µs but under 100 medians", 1000, {50000, 90000}, nullptr},
        {"three far out",
         80,
         {20000, 30000, 1000000, 5000},
         "warning: 3 gaps of 1.050 ms in all exceeded 100 median periods and 10.000 µs; --time-critical"},
        {"one", 1000, {250000}, "warning: 1 gap of 250.000 µs in all exceeded 100 median periods and 10.000 µs.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto times = timesWith(c.period, c.gaps);
        const auto stats = MeasureCapture(times, times.Capacity(), times.Capacity(), 0);
        TSummaryContext context;
        context.BackToBack = true;
        // The expected wording decides the context: a warning that ends in a full stop has no
        // hint, which is what a time-critical run prints. The null check comes first because a
        // std::string can't be made from nullptr.
        context.TimeCritical = c.warning && std::string(c.warning).ends_with(".\n");
        context.RanRealTime = context.TimeCritical;
        const std::string text = CaptureSummary(stats, 1, context);
        if (c.warning)
            EXPECT_THAT(text, HasSubstr(c.warning));
        else
            EXPECT_THAT(text, Not(HasSubstr("warning")));
        // The same times judged without BackToBack fall under the other rule, even in the rows
        // that expect no warning above: in the first, the mean is about 87 ns and the largest gap
        // 9 µs.
        EXPECT_THAT(CaptureSummary(stats, 1, {}), HasSubstr("exceeded twice the mean period"))
            << "with an interval, twice the mean";
    }
}

TEST(CaptureReport, StallsOfTheRealTimeLimitAboutOnceASecondAreRecognised)
{
    const auto times = TimesOf(OneMillisecondWithStalls(4, 50 * Ms));
    const auto stats = MeasureCapture(times, times.Capacity(), times.Capacity(), Default.StallNs());
    // Four seconds hold three stalls, since the fourth would come after the last sample.
    EXPECT_EQ(stats.StallLikeGaps, 3u);

    const auto text = CaptureSummary(stats, 1000, {true, true, Default, {}});
    EXPECT_THAT(text, HasSubstr("real-time throttling: Linux lets real-time threads run only 950.000 ms of every "
                                "1.000 s (kernel.sched_rt_runtime_us = 950000, kernel.sched_rt_period_us = "
                                "1000000), so this capture stood still 3 times for about 50.000 ms.\n"));
    // The advice gives a command to lift the limit and one to put back the runtime it had, here
    // the 950000 of Default.
    EXPECT_THAT(text, HasSubstr("sudo sysctl kernel.sched_rt_runtime_us=-1"));
    EXPECT_THAT(text, HasSubstr("sudo sysctl kernel.sched_rt_runtime_us=950000"));

    // The gaps are the same as above, so the context alone must suppress the explanation:
    // throttling applies only to a thread that got real-time priority, under a limit that is in
    // force. A runtime of -1 means no limit.
    const struct {
        const char* what;
        TSummaryContext context;
    } unrelated[] = {
        {"not asked for real time", {false, false, Default, {}}},
        {"real time refused", {true, false, Default, {}}},
        {"no limit", {true, true, {-1, 1000000}, {}}},
    };
    for (const auto& c : unrelated)
        EXPECT_THAT(CaptureSummary(stats, 1000, c.context), Not(HasSubstr("real-time throttling"))) << c.what;
    EXPECT_THAT(CaptureSummary(stats, 1000, {true, false, Default, {}}),
                HasSubstr("note: real-time priority was refused"));
}

TEST(CaptureReport, ARefusedRealTimePrioritySaysWhatTheThreadRanAtAndWhatWouldAllowMore)
{
    const auto times = TimesOf({0, 10000});
    const auto stats = MeasureCapture(times, 2, 2, 0);
    // The nice value the thread started with is compared with the one read back: 3 and 3 means
    // raising it was refused, 0 and -5 that it worked. `unsaid` holds advice that would be
    // pointless in that case.
    const struct {
        const char* what;
        TThreadScheduling sampler;
        int startNice;
        // The first number is RLIMIT_RTPRIO, the second RLIMIT_NICE. Linux lets a thread go down
        // to nice 20 - RLIMIT_NICE, so 25 permits -5, and the second row must not advise raising
        // that limit.
        TSchedulingRights rights;
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
    } cases[] = {
        {"nothing granted",
         {SCHED_OTHER, 0, 3},
         3,
         {0, 0},
         {"ran under SCHED_OTHER at nice 3 (as read back from its thread); raising it was refused too.\n",
          "RLIMIT_RTPRIO above 0 (this process has 0", "`USER - rtprio 1` in a file in /etc/security/limits.d/",
          "`USER - nice -5` there a lower nice value (RLIMIT_NICE, now 0)"},
         {}},
        {"a lower nice value",
         {SCHED_OTHER, 0, -5},
         0,
         {0, 25},
         {"ran under SCHED_OTHER at nice -5 (as read back from its thread), raised from nice 0.\n",
          "/etc/security/limits.d/ gives it from the next login.\n"},
         {"RLIMIT_NICE"}},
        {"a batch scheduler", {SCHED_BATCH, 0, 0}, 0, {0, 0}, {"ran under SCHED_BATCH at nice 0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSummaryContext context{true, false, Default, {}};
        context.Sampler = c.sampler;
        context.StartNice = c.startNice;
        context.Rights = c.rights;
        const std::string text = CaptureSummary(stats, 100000, context);
        EXPECT_THAT(text, HasSubstr("note: real-time priority was refused, so the capture ran under "));
        for (const std::string& part : c.said)
            EXPECT_THAT(text, HasSubstr(part));
        for (const std::string& part : c.unsaid)
            EXPECT_THAT(text, Not(HasSubstr(part)));
    }
}

TEST(CaptureReport, ARareLongGapIsNoThrottling)
{
    // One 50 ms gap in four seconds is a stall of some other kind.
    auto ticks = OneMillisecondWithStalls(4, Ms);
    // Moving every sample from 2000 on by the same amount leaves one gap of 51 ms, before sample
    // 2000, and keeps the rest at 1 ms. It still counts as stall-like, so the match is not exact
    // to the millisecond; it is the rarity that rules out throttling.
    for (std::size_t i = 2000; i < ticks.size(); ++i)
        ticks[i] += 50 * Ms;
    const auto times = TimesOf(ticks);
    const auto stats = MeasureCapture(times, times.Capacity(), times.Capacity(), Default.StallNs());
    EXPECT_EQ(stats.StallLikeGaps, 1u);
    EXPECT_THAT(CaptureSummary(stats, 1000, {true, true, Default, {}}), Not(HasSubstr("real-time throttling")));
}

TEST(CaptureReport, TimesLostToTooManyLongStallsAreWarnedOf)
{
    const auto times = TimesOf({0, 10});
    const auto stats = MeasureCapture(times, 2, 2, 0);
    // The last member is the first sample whose time is unknown; the other tests leave it empty.
    EXPECT_THAT(CaptureSummary(stats, 1, {false, false, {}, 70}),
                HasSubstr("the times from sample 70 on are not known"));
}

TEST(CaptureReport, TheRealTimeLimitIsReadFromTheKernelsSettings)
{
    // A runtime equal to the period leaves no time to stand still in, so it doesn't throttle. If
    // either setting is missing or not a number, the whole limit stays at its default, even where
    // the other one could be read.
    const struct {
        const char* runtime;
        const char* period;
        TRealTimeLimit limit;
        bool throttles;
    } cases[] = {
        {"950000\n", "1000000\n", {950000, 1000000}, true},
        {"-1\n", "1000000\n", {-1, 1000000}, false},
        {"1000000\n", "1000000\n", {1000000, 1000000}, false},
        {nullptr, "1000000\n", {}, false},
        {"950000\n", "junk\n", {}, false},
    };
    for (const auto& c : cases) {
        // A new directory for each row keeps the runtime file of an earlier row from standing in
        // for the one that the nullptr row leaves out.
        TScratchDir settings;
        if (c.runtime)
            WriteFile(settings.File("sched_rt_runtime_us"), c.runtime);
        WriteFile(settings.File("sched_rt_period_us"), c.period);
        const auto limit = ReadRealTimeLimit(settings.Path());
        EXPECT_EQ(limit.RuntimeUs, c.limit.RuntimeUs) << c.period;
        EXPECT_EQ(limit.PeriodUs, c.limit.PeriodUs) << c.period;
        EXPECT_EQ(limit.Throttles(), c.throttles) << c.period;
    }
    // The stall is what the runtime leaves of the period: 1000000 - 950000 = 50000 µs, or 50 ms.
    EXPECT_EQ(Default.StallNs(), 50 * Ms);
}

TEST(CaptureReport, TheControlLinesAreGivenAtTheLevelsThePortDrives)
{
    // nStrobe, nAutoFd and nSelectIn are driven low by a set bit, nInit high; the top bits
    // (the interrupt, the data lines' direction, two unused) name no line.
    const struct {
        std::uint8_t control;
        const char* levels;
    } cases[] = {
        {0x00, "nStrobe (pin 1) high, nAutoFd (pin 14) high, nInit (pin 16) low, nSelectIn (pin 17) high"},
        {0x0C, "nStrobe (pin 1) high, nAutoFd (pin 14) high, nInit (pin 16) high, nSelectIn (pin 17) low"},
        {0xDC, "nStrobe (pin 1) high, nAutoFd (pin 14) high, nInit (pin 16) high, nSelectIn (pin 17) low"},
        {0x0B, "nStrobe (pin 1) low, nAutoFd (pin 14) low, nInit (pin 16) low, nSelectIn (pin 17) low"},
        {0x05, "nStrobe (pin 1) low, nAutoFd (pin 14) high, nInit (pin 16) high, nSelectIn (pin 17) high"},
    };
    for (const auto& c : cases) {
        char register_[8];
        std::snprintf(register_, sizeof register_, "0x%02X", c.control);
        EXPECT_EQ(ControlLinesLine(c.control), std::string("control lines before the first sample (register ") +
                                                   register_ + "): " + c.levels + "\n");
    }
}

TEST(CaptureReport, TheProgressLineTellsTakenElapsedAndRemaining)
{
    // 250 samples in one second are 4 ms each, so the 750 left need 3 s.
    EXPECT_EQ(ProgressText(250, 1000, 1e9), "250 of 1000 samples, 1.000 s elapsed, 3.000 s remaining");
    // Before any sample is taken the estimate rests on the interval: 65535 * 10 µs is 0.66 s,
    // 200000 * 10 µs is 2 s. With interval 0 it rests on the pace so far: 1000 samples in 1 ms
    // make 1000000 take exactly one second, which is not over. The last row has nothing left to
    // take, yet its 2 s already elapsed count.
    const struct {
        std::size_t taken;
        std::size_t requested;
        std::int32_t interval;
        double elapsedNs;
        bool over;
    } cases[] = {
        {0, 65535, 10, 0, false},        {0, 200000, 10, 0, true},      {1000, 1000000, 0, 1e6, false},
        {1000, 100000000, 0, 1e6, true}, {1000, 500000, 0, 1e6, false}, {500, 500, 0, 2e9, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpectedOverASecond(c.taken, c.requested, c.interval, c.elapsedNs), c.over)
            << c.taken << " of " << c.requested;
}

}  // namespace
