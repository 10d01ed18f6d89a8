// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture: one capture of the parallel port without a window, written to a file.
//
// The main thread parses the command line, opens the port as the window does, makes the
// buffer resident and starts the run on a worker thread (the window's loop); then it takes
// the operator's Ctrl-C and keeps the progress line until the worker ends, prints the
// summary and writes the outputs. SIGINT is blocked in every thread and taken only here.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "portio/LibrarySearch.h"
#include "portio/TDLPortIO.h"
#include "runtime/StandardDescriptors.h"
#include "sampling/DelayProcs2.h"
#include "sampling/TCaptureRun.h"
#include "tools/capture/CaptureOptions.h"
#include "tools/capture/CaptureSummary.h"
#include "tools/capture/NoPortAccess.h"
#include "tools/capture/OutputFiles.h"
#include "tools/capture/PortWatch.h"
#include "tools/capture/ProgressLine.h"
#include "tools/capture/RealTimeLimit.h"
#include "tools/capture/TriggerReport.h"
#include "tools/cli/CommandLine.h"
#include "tools/output/CaptureOutput.h"

namespace {

void Say(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
}

// Opens the port as the window does: the port library beside this program, never the
// current directory.
bool OpenPort(TDLPortIO& port)
{
    port.DriverPath = ExecutableDirectory();
    port.OpenDriver();
    return port.ActiveHW();
}

// The operator's Ctrl-Cs, taken from the blocked SIGINT.
class TInterrupts {
public:
    TInterrupts()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
    }

    // Blocks SIGINT in this thread and in every thread it starts from now on.
    void Block() const { pthread_sigmask(SIG_BLOCK, &set_, nullptr); }

    // Waits up to `timeout` for a Ctrl-C; returns whether one came.
    bool Take(std::chrono::nanoseconds timeout)
    {
        const timespec wait{0, static_cast<long>(timeout.count())};
        if (sigtimedwait(&set_, nullptr, &wait) != SIGINT)
            return false;
        ++count_;
        return true;
    }

    int Count() const { return count_; }

private:
    sigset_t set_;
    int count_ = 0;
};

// The progress line, on a terminal only, once the capture promises to take over a second.
class TProgress {
public:
    explicit TProgress(const TCaptureRun& run) : run_(run), shown_(isatty(STDERR_FILENO) == 1) {}
    ~TProgress() { Clear(); }

    // A message of its own line, in place of the progress line.
    void Print(const std::string& text)
    {
        Clear();
        Say(text);
    }

    void Refresh()
    {
        const auto now = std::chrono::steady_clock::now();
        if (!shown_ || now < nextRefresh_)
            return;
        nextRefresh_ = now + std::chrono::milliseconds(250);
        if (run_.Waiting()) {
            const double waited = Nanoseconds(now - started_);
            if (waited > 1e9)
                Draw(WaitingText(waited, run_.WaitsForPattern() ? std::optional(run_.Judged()) : std::nullopt));
            return;
        }
        if (!samplingSince_)
            samplingSince_ = now;
        const std::size_t taken = run_.Progress();
        const double elapsed = Nanoseconds(now - *samplingSince_);
        const auto& params = run_.Params();
        if (taken > 0 && ExpectedOverASecond(taken, params.SampleCount, params.Interval, elapsed))
            Draw(ProgressText(taken, params.SampleCount, elapsed));
    }

private:
    static double Nanoseconds(std::chrono::steady_clock::duration d)
    {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }
    void Draw(const std::string& line)
    {
        Say("\r" + line + "\033[K");
        drawn_ = true;
    }
    void Clear()
    {
        if (drawn_)
            Say("\r\033[K");
        drawn_ = false;
    }

    const TCaptureRun& run_;
    const bool shown_;
    bool drawn_ = false;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> samplingSince_;
    std::chrono::steady_clock::time_point nextRefresh_ = started_;
};

// Until the worker's last port read: the first Ctrl-C interrupts the run, a second one
// abandons it; a port gone ends it; a wait longer than `waitLimit` ends it without a
// capture. Returns whether that last happened.
bool Supervise(TCaptureRun& run, TInterrupts& interrupts, TPortWatch& watch, std::optional<double> waitLimit)
{
    TProgress progress(run);
    const auto waitEnd = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(waitLimit.value_or(0)));
    bool gaveUp = false;
    while (!run.Finished()) {
        progress.Refresh();
        if (watch.Gone())
            run.Abandon();
        if (waitLimit && !gaveUp && std::chrono::steady_clock::now() >= waitEnd)
            gaveUp = run.EndWaitWithoutTrigger();
        if (!interrupts.Take(std::chrono::milliseconds(50)))
            continue;
        if (interrupts.Count() > 1)
            run.Abandon();
        else if (run.Interrupt())
            progress.Print("Ctrl-C: the wait ends, sampling starts at once (Ctrl-C again abandons the capture)\n");
        else
            progress.Print("Ctrl-C: sampling ends at the sample reached (Ctrl-C again abandons the capture)\n");
    }
    return gaveUp;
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

// The capture's outputs, each written whole or not at all; a second Ctrl-C before one of
// them is begun leaves it (and those after it) unwritten.
int WriteOutputs(const TCaptureOptions& options, const TCaptureRun& run, std::size_t taken,
                 const TCaptureStatistics& statistics, std::uint64_t rateHz,
                 const std::optional<TTriggerMark>& trigger, TInterrupts& interrupts)
{
    const auto abandoned = [&] {
        interrupts.Take(std::chrono::nanoseconds(0));
        return interrupts.Count() >= 2;
    };
    try {
        if (abandoned())
            return ExitAbandoned;
        WriteCapture(options.Output, options.Format,
                     {run.Samples(), taken, rateHz, &run.Times(), &statistics, trigger});
        if (options.Times) {
            if (abandoned())
                return ExitAbandoned;
            WriteSampleTimes(*options.Times, run.Times(), taken);
        }
    } catch (const TOutputError& e) {
        Say(std::string("vantrel-capture: ") + e.what() + "\n");
        return ExitNotWritten;
    }
    return ExitDone;
}

int Capture(const TCaptureOptions& options, TInterrupts& interrupts)
{
    ReadTimerFrequency();
    TDLPortIO port;
    if (!OpenPort(port)) {
        Say(NoPortAccessText());
        return ExitNoPortAccess;
    }
    std::optional<TCaptureRun> run;
    try {
        run.emplace(options.Run, port.ReadPortUchar(), options.Trigger);
    } catch (const std::bad_alloc&) {
        Say("vantrel-capture: --samples: not enough memory for " + std::to_string(options.Run.SampleCount) +
            " samples and their times (5 bytes a sample)" +
            (options.Trigger && options.Trigger->Pretrigger > 0
                 ? " and a ring of " + std::to_string(options.Trigger->Pretrigger) + " pre-trigger reads (9 bytes a read)"
                 : "") +
            "\n");
        return ExitBadArguments;
    }
    const int startNice = ReadThreadScheduling().Nice;  // the worker's, until it raises itself
    run->SetPriority(options.TimeCritical ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_HIGHEST);
    TPortWatch watch(port, *run);
    run->Resume();
    const bool gaveUp = Supervise(*run, interrupts, watch, options.WaitLimitSeconds);
    run->WaitFor();
    if (interrupts.Count() >= 2)
        return ExitAbandoned;
    const bool portGone = watch.Gone(true);
    if (portGone && watch.GoneWhileWaiting()) {
        Say("vantrel-capture: the port went away during the wait for the trigger; nothing written\n");
        return ExitNoPortAccess;
    }
    if (gaveUp) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.15g", *options.WaitLimitSeconds);
        Say(std::string("vantrel-capture: no trigger within ") + limit + " s\n");
        return ExitNoTrigger;
    }
    const std::size_t taken = portGone ? std::min(watch.SamplesBeforeGone(), run->Taken()) : run->Taken();

    const TRealTimeLimit limit = ReadRealTimeLimit();
    const TCaptureStatistics stats = MeasureCapture(run->Times(), taken, options.Run.SampleCount, limit.StallNs());
    const std::uint64_t rateHz = SampleRateHz(stats, options.Run.Interval);
    Say(CaptureSummary(stats, rateHz,
                       {options.TimeCritical, run->RanRealTime(), limit, run->Times().FirstUnknownTime(),
                        run->Scheduling(), startNice, ReadSchedulingRights()}));
    if (CarriesWholeHzRate(options.Format))
        Say(RateErrorWarning(OutputFormatName(options.Format), stats, options.Run.Interval, rateHz));
    const std::optional<TTriggerMark> trigger = TriggerMarkOf(*run);
    if (trigger)
        Say(TriggerSummary(*trigger, options.Trigger->Pretrigger));
    if (portGone)
        Say("vantrel-capture: the port went away after sample " + std::to_string(taken) + "\n");
    const int written = WriteOutputs(options, *run, taken, stats, rateHz, trigger, interrupts);
    return portGone && written == ExitDone ? ExitNoPortAccess : written;
}

}  // namespace

int main(int argc, char** argv)
{
    OpenStandardDescriptors();
    TDLPortIO::OpenWhilePrivileged();  // before anything reads the environment; the capture's open takes it over
    TInterrupts interrupts;
    interrupts.Block();

    std::optional<TCaptureOptions> options;
    try {
        options = ParseCaptureOptions(argc, argv);
        if (!options)
            return ExitDone;
        CheckCanWriteInto(options->Output);
        if (options->Times)
            CheckCanWriteInto(*options->Times);
    } catch (const TArgumentError& e) {
        Say(std::string("vantrel-capture: ") + e.what() + "\nTry 'vantrel-capture --help'.\n");
        return ExitBadArguments;
    } catch (const TOutputError& e) {
        Say(std::string("vantrel-capture: ") + e.what() + "\n");
        return ExitNotWritten;
    }
    return Capture(*options, interrupts);
}
