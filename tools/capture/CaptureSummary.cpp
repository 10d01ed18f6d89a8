// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output/CaptureOutput.h"
#include "output/StreamWriter.h"
#include "runtime/MonotonicClock.h"
#include "sampling/DelayProcs2.h"
#include "sampling/SampleRing.h"
#include "sampling/SampleTimes.h"

std::string RateErrorWarning(std::string_view format, const TInexactRate& inexact)
{
    char text[320];
    std::snprintf(text, sizeof text,
                  "warning: the %.*s format carries whole Hz only: %llu Hz for the measured %.6g Hz, %.1f %% off, "
                  "and every time in the file is off by as much; vcd-timed or --times keep the measured times.\n",
                  static_cast<int>(format.size()), format.data(), static_cast<unsigned long long>(inexact.CarriedHz),
                  inexact.MeasuredHz, inexact.Error * 100);
    return text;
}

std::string DurationText(double ns)
{
    const TScaledDuration duration = ScaledDuration(ns);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", duration.Decimals, duration.Value, duration.Unit);
    return text;
}

namespace {

std::string Count(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// True when the gaps look like the limit's stalls: about one in each of its periods.
bool StalledByTheLimit(const TCaptureStatistics& stats, const TSummaryContext& context)
{
    if (!context.TimeCritical || !context.RanRealTime || !context.Limit.Throttles() || stats.StallLikeGaps == 0)
        return false;
    const auto periods = stats.DurationNs / static_cast<std::uint64_t>(context.Limit.PeriodUs * 1000);
    return stats.StallLikeGaps * 2 >= std::max<std::uint64_t>(periods, 1);
}

std::string Microseconds(std::int64_t us)
{
    return DurationText(static_cast<double>(us) * 1e3);
}

std::string LimitAdvice(const TCaptureStatistics& stats, const TRealTimeLimit& limit)
{
    const auto runtime = std::to_string(limit.RuntimeUs);
    return "real-time throttling: Linux lets real-time threads run only " + Microseconds(limit.RuntimeUs) +
           " of every " + Microseconds(limit.PeriodUs) + " (kernel.sched_rt_runtime_us = " + runtime +
           ", kernel.sched_rt_period_us = " + std::to_string(limit.PeriodUs) + "), so this capture stood still " +
           Count(stats.StallLikeGaps, "time", "times") + " for about " +
           DurationText(static_cast<double>(limit.StallNs())) + ".\n" +
           "  Keep --time-critical captures shorter than " + Microseconds(limit.RuntimeUs) +
           ", or lift the limit for the capture with `sudo sysctl kernel.sched_rt_runtime_us=-1` and set it back "
           "with `sudo sysctl kernel.sched_rt_runtime_us=" +
           runtime + "` afterwards; while it is lifted the capture keeps one processor to itself.\n";
}

// What the sampling thread really ran at, and what would give it the real-time scheduler.
std::string RefusedRealTimeNote(const TSummaryContext& context)
{
    const TThreadScheduling& ran = context.Sampler;
    std::string text = "note: real-time priority was refused, so the capture ran under " + PolicyName(ran.Policy) +
                       " at nice " + std::to_string(ran.Nice) + " (as read back from its thread)";
    text += ran.Nice < context.StartNice ? ", raised from nice " + std::to_string(context.StartNice) + ".\n"
                                         : "; raising it was refused too.\n";
    text += "  The real-time scheduler needs an RLIMIT_RTPRIO above 0 (this process has " +
            std::to_string(context.Rights.RealTimePriority) +
            ", see `ulimit -r`) or CAP_SYS_NICE: a line `USER - rtprio 1` in a file in /etc/security/limits.d/ "
            "gives it from the next login";
    text += ran.Nice < context.StartNice ? ".\n"
                                         : ", and `USER - nice -5` there a lower nice value (RLIMIT_NICE, now " +
                                               std::to_string(context.Rights.NiceCeiling) + ").\n";
    return text;
}

}  // namespace

std::string CaptureSummary(const TCaptureStatistics& stats, std::uint64_t rateHz, const TSummaryContext& context)
{
    std::string text = stats.Taken == stats.Requested
                           ? Count(stats.Taken, "sample", "samples")
                           : std::to_string(stats.Taken) + " of " + Count(stats.Requested, "sample", "samples");
    if (stats.Taken > 1) {
        text += " in " + DurationText(static_cast<double>(stats.DurationNs)) + ", mean period " +
                DurationText(stats.MeanPeriodNs()) + " (" + std::to_string(rateHz) + " Hz)\n";
        text += "largest gap " + DurationText(static_cast<double>(stats.LargestGapNs)) + ", before sample " +
                std::to_string(stats.LargestGapBefore) + "\n";
    } else {
        text += ", so no period was measured; the files carry " + std::to_string(rateHz) + " Hz\n";
    }

    const bool warned = context.BackToBack ? stats.OutstandingGaps > 0 : HasLongGap(stats);
    if (warned) {
        text += context.BackToBack
                    ? "warning: " + Count(stats.OutstandingGaps, "gap", "gaps") + " of " +
                          DurationText(static_cast<double>(stats.OutstandingGapsNs)) + " in all exceeded " +
                          std::to_string(OutstandingGapMedians) + " median periods and " +
                          DurationText(static_cast<double>(OutstandingGapLeastNs))
                    : "warning: a gap of " + DurationText(static_cast<double>(stats.LargestGapNs)) +
                          " exceeded twice the mean period";
        text += context.TimeCritical ? ".\n"
                                     : "; --time-critical samples at real-time priority, which keeps other "
                                       "programs from interrupting the capture.\n";
    }
    if (context.TimeCritical && !context.RanRealTime)
        text += RefusedRealTimeNote(context);
    if (StalledByTheLimit(stats, context))
        text += LimitAdvice(stats, context.Limit);
    if (context.FirstUnknownTime)
        text += "warning: more than " + std::to_string(TSampleTimes::LongGapCapacity) +
                " stalls longer than 4.29 s: the times from sample " + std::to_string(*context.FirstUnknownTime) +
                " on are not known, and the written times from there on are too early.\n";
    return text;
}

std::string ControlLinesLine(std::uint8_t control)
{
    // The register's bit, the line's name and pin, and whether a set bit pulls the line low.
    struct TLine {
        std::uint8_t Bit;
        const char* Name;
        bool Inverted;
    };
    static constexpr TLine lines[] = {{0x01, "nStrobe (pin 1)", true},
                                      {0x02, "nAutoFd (pin 14)", true},
                                      {0x04, "nInit (pin 16)", false},
                                      {0x08, "nSelectIn (pin 17)", true}};
    char text[32];
    std::snprintf(text, sizeof text, "0x%02X", control);
    std::string line = std::string("control lines before the first sample (register ") + text + "):";
    for (const TLine& each : lines) {
        const bool high = ((control & each.Bit) != 0) != each.Inverted;
        line += std::string(each.Bit == 0x01 ? " " : ", ") + each.Name + (high ? " high" : " low");
    }
    return line + "\n";
}

std::string FloatingPortNote(const TSample* samples, std::size_t count, std::uint16_t base)
{
    if (count == 0 ||
        std::any_of(samples, samples + count, [](TSample s) { return static_cast<std::uint8_t>(s) != 0xFF; }))
        return {};
    char text[200];
    std::snprintf(text, sizeof text,
                  "note: every status read gave 0xFF, as a base where no port answers reads: is the port at 0x%X? "
                  "--port names its base (0x378, 0x278 or 0x3BC).\n",
                  base);
    return text;
}

std::string RecordingSummary(const TStreamWriter* writer, const TSampleRing& ring, std::optional<std::uint64_t> gridHz,
                             std::int32_t interval, const TSummaryContext& context)
{
    const TCaptureStatistics stats = writer ? writer->Statistics() : TCaptureStatistics{};
    std::string summary = stats.Taken > 0 ? CaptureSummary(stats, SampleRateHz(stats, interval), context)
                                          : "0 samples: the recording ended before its first\n";
    char text[200];
    std::snprintf(text, sizeof text,
                  "%llu hold-backs for the writer (%.3f s) in a ring of %llu reads; %llu bytes written.\n",
                  static_cast<unsigned long long>(ring.HoldBacks()),
                  static_cast<double>(TicksToNanoseconds(ring.HeldTicks(), TimerFrequency)) / 1e9,
                  static_cast<unsigned long long>(ring.Capacity()),
                  static_cast<unsigned long long>(writer ? writer->BytesWritten() : 0));
    summary += text;
    if (gridHz && writer) {
        std::snprintf(text, sizeof text,
                      "On a grid of %llu Hz: %llu samples, %llu of them held inside gaps longer "
                      "than twice the median read period.\n",
                      static_cast<unsigned long long>(*gridHz), static_cast<unsigned long long>(writer->GridSamples()),
                      static_cast<unsigned long long>(writer->GridHeldInGaps()));
        summary += text;
    }
    return summary;
}
