// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureSession.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "output/CaptureOutput.h"
#include "output/FileReplacement.h"
#include "output/GridReader.h"
#include "output/OutputFiles.h"
#include "output/TimeGrid.h"
#include "portio/TDLPortIO.h"
#include "sampling/DelayProcs2.h"
#include "sampling/TCaptureRun.h"
#include "tools/capture/CaptureSummary.h"
#include "tools/capture/PortWatch.h"
#include "tools/capture/Preparation.h"
#include "tools/capture/ProgressLine.h"
#include "tools/capture/RealTimeLimit.h"
#include "tools/capture/Say.h"
#include "tools/capture/Supervisor.h"
#include "tools/capture/TriggerReport.h"
#include "tools/cli/CommandLine.h"

namespace {

// The progress line, once the wait has lasted a second, then once the capture promises to
// take over a second.
class TCaptureProgress {
public:
    using TClock = std::chrono::steady_clock;

    explicit TCaptureProgress(const TCaptureRun& run) : run_(run) {}

    // The line to draw at `now`, at most once a refresh period.
    std::optional<std::string> Line(TClock::time_point now)
    {
        if (now < nextRefresh_)
            return std::nullopt;
        nextRefresh_ = now + ProgressRefreshPeriod;
        if (run_.Waiting()) {
            const double waited = Nanoseconds(now - started_);
            if (waited > 1e9)
                return WaitingText(waited, run_.WaitsForPattern() ? std::optional(run_.Judged()) : std::nullopt);
            return std::nullopt;
        }
        if (!samplingSince_)
            samplingSince_ = now;
        const std::size_t taken = run_.Progress();
        const double elapsed = Nanoseconds(now - *samplingSince_);
        const auto& params = run_.Params();
        if (taken > 0 && ExpectedOverASecond(taken, params.SampleCount, params.Interval, elapsed))
            return ProgressText(taken, params.SampleCount, elapsed);
        return std::nullopt;
    }

private:
    static double Nanoseconds(TClock::duration d)
    {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }

    const TCaptureRun& run_;
    const TClock::time_point started_ = TClock::now();
    std::optional<TClock::time_point> samplingSince_;
    TClock::time_point nextRefresh_ = started_;
};

enum class TRunEnd { Ended, Abandoned, NoTrigger };

// Until the worker's last port read: the first signal interrupts the run (or, before the
// first sample of a capture without a wait, ends it unwritten), a second one abandons it;
// a port gone ends it; a wait longer than --wait-limit ends it without a capture.
TRunEnd Supervise(TSupervisor& supervisor, TCaptureRun& run)
{
    TCaptureProgress progress(run);
    bool abandoned = false;
    TSupervisedSession session;
    session.Check = [](TSupervisedSession::TClock::time_point) -> std::optional<std::chrono::milliseconds> {
        return TPortWatch::CheckEvery;
    };
    // The run's notice, which its end always gives.
    session.EndsAt = [](const TWakeUps::TWake& wake) { return wake.Notified; };
    session.ShowsProgress = [] { return true; };
    session.ProgressLine = [&progress](TSupervisedSession::TClock::time_point now) { return progress.Line(now); };
    session.Signal = [&](const TWakeUps::TWake& wake, int count, TSupervisedSession::TClock::time_point) {
        const std::string name = wake.Names();
        if (count > 1) {
            run.Abandon();
            abandoned = true;
            return std::string();
        }
        if (!run.Waiting() && !run.SamplingBegan()) {
            run.Abandon();
            abandoned = true;
            return name + ": sampling had not begun; nothing is written\n";
        }
        if (run.Interrupt())
            return name + ": the wait ends, sampling starts at once (Ctrl-C again abandons the capture)\n";
        return name + ": sampling ends at the sample reached (Ctrl-C again abandons the capture)\n";
    };
    const TSupervisor::TEnd end = supervisor.Supervise(session);
    return abandoned ? TRunEnd::Abandoned : end.WaitLimitReached ? TRunEnd::NoTrigger : TRunEnd::Ended;
}

// Where the trigger of a pattern's wait stands in the capture.
std::optional<TTriggerMark> TriggerMarkOf(const TCaptureRun& run)
{
    if (!run.WaitsForPattern() || run.TriggerIndex() >= run.Taken())
        return std::nullopt;
    std::uint64_t timeNs = 0;
    run.Times().ForEachNanoseconds(run.TriggerIndex() + 1, [&](std::size_t, std::uint64_t ns) { timeNs = ns; });
    return TTriggerMark{run.TriggerIndex(), timeNs, run.TriggerInterrupted()};
}

// The samples a complete capture holds: N, less the pre-trigger reads that a trigger (or
// the Ctrl-C in its place) came too early for.
std::size_t CompleteCount(const TCaptureOptions& options, const std::optional<TTriggerMark>& trigger)
{
    const std::size_t pretrigger = options.Trigger ? options.Trigger->Pretrigger : 0;
    return trigger && trigger->Index < pretrigger ? options.Run.SampleCount - (pretrigger - trigger->Index)
                                                  : options.Run.SampleCount;
}

// What is written of a capture: its first `Taken` samples, their statistics and its trigger.
struct TWrittenCapture {
    const TCaptureRun& Run;
    std::size_t Taken;
    const TCaptureStatistics& Statistics;
    std::uint64_t RateHz;
    std::optional<TTriggerMark> Trigger;
};

// The capture on the grid of `hz`, made piece by piece as it is written.
void WriteOnGrid(const TCaptureOptions& options, const TWrittenCapture& capture, std::uint64_t hz)
{
    TGridReader grid(capture.Run.Times(), capture.Run.Samples(), capture.Taken, hz);
    const auto read = [&grid](TSample* into, std::size_t most) { return grid.Read(into, most); };
    WriteCapture(options.Output, options.Format,
                 {nullptr, static_cast<std::size_t>(grid.Count()), hz, nullptr, nullptr, std::nullopt, read,
                  capture.Run.Params().Lines},
                 options.Force);
}

// The capture's outputs, each written whole or not at all.
int WriteOutputs(const TCaptureOptions& options, const TWrittenCapture& capture)
{
    try {
        if (options.ResampleHz) {
            WriteOnGrid(options, capture, *options.ResampleHz);
        } else {
            WriteCapture(options.Output, options.Format,
                         {capture.Run.Samples(), capture.Taken, capture.RateHz, &capture.Run.Times(),
                          &capture.Statistics, capture.Trigger, nullptr, capture.Run.Params().Lines},
                         options.Force);
        }
        if (options.Times)
            WriteSampleTimes(*options.Times, capture.Run.Times(), capture.Taken, options.Force);
    } catch (const TOutputError& e) {
        if (WritesAbandoned())
            return ExitAbandoned;
        SayError(e.what());
        return ExitNotWritten;
    } catch (const std::bad_alloc&) {
        SayError("not enough memory to write the capture");
        return ExitNoMemory;
    }
    return ExitDone;
}

// Writes the outputs at once on this thread, while a thread of their own takes the
// operator's signals (those that come before it starts wait for it): the first says what
// is going on, a second abandons the write, leaving every target that is not yet complete
// as it was.
int WriteWatched(const TCaptureOptions& options, const TWrittenCapture& capture, TWakeUps& wakeUps)
{
    std::thread watcher;
    std::string abandonedBy;  // the signal that abandoned the writes, read after the join
    try {
        watcher = std::thread([&wakeUps, &abandonedBy] {
            for (int signals = 0;;) {
                const TWakeUps::TWake wake = wakeUps.Wait(std::chrono::milliseconds(-1));
                if (wake.Notified)
                    return;
                if (wake.Signal == 0)
                    continue;
                const std::string name = wake.Names();
                if (++signals == 1) {
                    Say(name +
                        ": the capture is being written (Ctrl-C again abandons the write, leaving the files "
                        "as they were)\n");
                } else if (abandonedBy.empty()) {
                    abandonedBy = name;
                    if (AbandonWrites()) {
                        Say(name + ": the write is abandoned\n");
                        _exit(ExitAbandoned);  // the writer may be deep inside a format's module
                    }
                    // No file was open yet: the next one the writer begins fails at once.
                }
            }
        });
    } catch (const std::system_error&) {
        // Unwatched, but written.
    }
    const int result = WriteOutputs(options, capture);
    if (watcher.joinable()) {
        wakeUps.Notify();
        watcher.join();
    }
    if (result == ExitAbandoned)
        Say(abandonedBy + ": the write is abandoned\n");
    return result;
}

}  // namespace

int Capture(const TCaptureOptions& options, TWakeUps& wakeUps)
{
    ReadTimerFrequency();
    TDLPortIO port;
    std::optional<TPortInputs> inputs;  // written back once the run's reads are over, however it ends
    std::optional<TCaptureRun> run;
    // What the writers will ask for, held from before the sampling until the writing, so
    // that a capture that could not be written is not taken.
    std::unique_ptr<std::uint8_t[]> writingReserve;
    std::uint8_t control = 0;
    {
        TPreparation preparation;
        if (!preparation.OpenPort(port, options.Run.PortBase, options.Lines, inputs, control))
            return ExitNoPortAccess;
        try {
            run.emplace(RunParams(options), port.ReadPortUchar(), options.Trigger);
            writingReserve =
                std::make_unique_for_overwrite<std::uint8_t[]>(WritingMemoryNeed * (options.Times ? 2 : 1));
        } catch (const std::bad_alloc&) {
            const bool ring = options.Trigger && options.Trigger->Pretrigger > 0;
            SayError("not enough memory for " + std::to_string(options.Run.SampleCount) + " samples, their times (" +
                     std::to_string(sizeof(TSample) + sizeof(std::uint32_t)) + " bytes a sample)" +
                     (ring ? ", a ring of " + std::to_string(options.Trigger->Pretrigger) + " pre-trigger reads (" +
                                 std::to_string(TSampleRing::SlotBytes) + " bytes a read)"
                           : "") +
                     " and their writing as " + std::string(OutputFormatName(options.Format)));
            return ExitNoMemory;
        }
    }
    TPortWatch watch(port, *run);
    TSupervisor supervisor(*run, watch, wakeUps, options);
    if (const std::optional<int> failure = supervisor.Start())
        return *failure;
    const TRunEnd end = Supervise(supervisor, *run);
    run->WaitFor();
    if (inputs)
        inputs->Restore();
    if (end == TRunEnd::Abandoned)
        return ExitAbandoned;
    const bool portGone = watch.Gone(true);
    if (portGone && watch.GoneWhileWaiting()) {
        SayError("the port went away during the wait for the trigger; nothing written");
        return ExitNoPortAccess;
    }
    if (end == TRunEnd::NoTrigger)
        return NoTrigger(options);
    const std::size_t taken = portGone ? std::min(watch.SamplesBeforeGone(), run->Taken()) : run->Taken();

    const std::optional<TTriggerMark> trigger = TriggerMarkOf(*run);
    const TRealTimeLimit limit = ReadRealTimeLimit();
    const TCaptureStatistics stats =
        MeasureCapture(run->Times(), taken, CompleteCount(options, trigger), limit.StallNs());
    const std::uint64_t rateHz = SampleRateHz(stats, options.Run.Interval);
    TSummaryContext context = supervisor.SummaryContext(limit);
    context.FirstUnknownTime = run->Times().FirstUnknownTime();
    Say(CaptureSummary(stats, rateHz, context));
    if (options.ResampleHz)
        Say("On a grid of " + std::to_string(*options.ResampleHz) +
            " Hz: " + std::to_string(GridSampleCount(stats.DurationNs, *options.ResampleHz)) + " samples.\n");
    else if (const std::optional<TInexactRate> inexact = InexactRate(options.Format, stats, options.Run.Interval))
        Say(RateErrorWarning(OutputFormatName(options.Format), *inexact));
    Say(FloatingPortNote(run->Samples(), taken, options.Run.PortBase));
    Say(ControlLinesLine(control));
    if (trigger)
        Say(TriggerSummary(*trigger, options.Trigger->Pretrigger));
    if (portGone)
        SayError("the port went away after sample " + std::to_string(taken));
    writingReserve.reset();
    const int written = WriteWatched(options, {*run, taken, stats, rateHz, trigger}, wakeUps);
    return portGone && written == ExitDone ? ExitNoPortAccess : written;
}
