// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture: one capture of the parallel port without a window, written to a file.
//
// The main thread parses the command line, goes through each output's write as far as it
// changes nothing, opens the port as the window does, makes the buffer resident and starts
// the run on a worker thread (the window's loop); then it takes the operator's signals and
// keeps the progress line until the worker ends, prints the summary and writes the outputs
// while a thread of their own takes the signals. SIGINT, SIGTERM and
// SIGHUP mean the same (a Ctrl-C); they are blocked in every thread and taken only here,
// except while the run is being prepared, when the first ends the program at once.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <atomic>
#include <vector>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "portio/LibrarySearch.h"
#include "portio/TDLPortIO.h"
#include "runtime/StandardDescriptors.h"
#include "sampling/DelayProcs2.h"
#include "sampling/SampleBuffer.h"
#include "sampling/TCaptureRun.h"
#include "tools/capture/CaptureOptions.h"
#include "tools/capture/CaptureSummary.h"
#include "tools/capture/NoPortAccess.h"
#include "tools/capture/OutputFiles.h"
#include "tools/capture/PortWatch.h"
#include "tools/capture/ProgressLine.h"
#include "tools/capture/RealTimeLimit.h"
#include "tools/capture/TriggerReport.h"
#include "tools/capture/WakeUps.h"
#include "tools/cli/CommandLine.h"
#include "output/CaptureOutput.h"
#include "output/FileReplacement.h"
#include "output/GridReader.h"
#include "output/OutputTarget.h"
#include "output/StreamTarget.h"
#include "output/StreamWriter.h"
#include "sampling/SampleRing.h"
#include "sampling/TimeGrid.h"

namespace {

// Writes `text` on standard error as far as it goes at once: a closed or full pipe, or a
// closed descriptor, loses the message and never holds up or ends the capture.
void Say(std::string_view text)
{
    while (!text.empty()) {
        pollfd error{STDERR_FILENO, POLLOUT, 0};
        const int ready = poll(&error, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1 || (error.revents & POLLOUT) == 0)
            return;
        // A pipe with room takes this much without blocking.
        const ssize_t written = write(STDERR_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void SayError(const std::string& text)
{
    Say("vantrel-capture: " + text + "\n");
}

// Opens the port as the window does, the port library beside this program, never the
// current directory; but only the block at `base`, the one it reads.
bool OpenPort(TDLPortIO& port, std::uint16_t base)
{
    port.DriverPath = ExecutableDirectory();
    port.OnlyBase = base;
    port.OpenDriver();
    return port.ActiveHW();
}

// After the simulated library's refusal, which names the setting at fault, advice on the
// machine's port access would only mislead.
void SayWhyNoPort(const TDLPortIO& port)
{
    if (!port.RefusedBySimulation())
        Say(NoPortAccessText());
}

// The control register as the open left it, read once before the first sample: the levels
// the port drives into the circuit while it samples.
std::uint8_t ReadControlRegister(const TDLPortIO& port, std::uint16_t base)
{
    return port.ReadPortUchar()(ControlRegister(base));
}

// While the run is prepared nothing is written and nothing waits to be: the first of the
// operator's signals ends the program at once.
class TPreparation {
public:
    TPreparation()
    {
        struct sigaction action {};
        action.sa_handler = [](int) { _exit(ExitAbandoned); };
        sigemptyset(&action.sa_mask);
        for (const int number : {SIGINT, SIGTERM, SIGHUP})
            sigaction(number, &action, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &Signals(), nullptr);
    }
    ~TPreparation()
    {
        pthread_sigmask(SIG_BLOCK, &Signals(), nullptr);
        for (const int number : {SIGINT, SIGTERM, SIGHUP})
            ::signal(number, SIG_DFL);
    }
    TPreparation(const TPreparation&) = delete;
    TPreparation& operator=(const TPreparation&) = delete;

private:
    static const sigset_t& Signals()
    {
        static const sigset_t set = [] {
            sigset_t s;
            sigemptyset(&s);
            for (const int number : {SIGINT, SIGTERM, SIGHUP})
                sigaddset(&s, number);
            return s;
        }();
        return set;
    }
};

// The progress line, on a terminal only, once the capture promises to take over a second.
class TProgress {
public:
    explicit TProgress(const TCaptureRun& run) : run_(run), shown_(isatty(STDERR_FILENO) == 1) {}
    ~TProgress() { Clear(); }

    bool Shown() const { return shown_; }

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
        nextRefresh_ = now + RefreshPeriod;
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

    static constexpr std::chrono::milliseconds RefreshPeriod{250};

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

enum class TRunEnd { Ended, Abandoned, NoTrigger };

// Until the worker's last port read: the first signal interrupts the run (or, before the
// first sample of a capture without a wait, ends it unwritten), a second one abandons it;
// a port gone ends it; a wait longer than `waitLimit` ends it without a capture.
TRunEnd Supervise(TCaptureRun& run, TWakeUps& wakeUps, TPortWatch& watch, std::optional<double> waitLimit)
{
    using std::chrono::milliseconds;
    TProgress progress(run);
    const auto waitEnd = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(waitLimit.value_or(0)));
    int signals = 0;
    bool abandoned = false;
    bool gaveUp = false;
    for (;;) {  // until the run's notice, which its end always gives
        progress.Refresh();
        if (watch.Gone())
            run.Abandon();
        milliseconds timeout = progress.Shown() ? std::min(TProgress::RefreshPeriod, TPortWatch::CheckEvery)
                                                : TPortWatch::CheckEvery;
        if (waitLimit && !gaveUp) {
            const auto left = waitEnd - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                gaveUp = run.EndWaitWithoutTrigger();
            else
                timeout = std::min(timeout, std::chrono::ceil<milliseconds>(left));
        }
        const TWakeUps::TWake wake = wakeUps.Wait(timeout);
        if (wake.Notified)
            break;
        if (wake.Signal == 0)
            continue;
        const std::string name = wake.Names();
        if (++signals > 1) {
            run.Abandon();
            abandoned = true;
        } else if (!run.Waiting() && !run.SamplingBegan()) {
            run.Abandon();
            abandoned = true;
            progress.Print(name + ": sampling had not begun; nothing is written\n");
        } else if (run.Interrupt()) {
            progress.Print(name + ": the wait ends, sampling starts at once (Ctrl-C again abandons the capture)\n");
        } else {
            progress.Print(name + ": sampling ends at the sample reached (Ctrl-C again abandons the capture)\n");
        }
    }
    return abandoned ? TRunEnd::Abandoned : gaveUp ? TRunEnd::NoTrigger : TRunEnd::Ended;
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

// Where a recording's trigger read stands, once it is among the `recorded` samples. A
// recording whose wait was stopped took nothing, so only a trigger read has a place.
std::optional<TTriggerMark> RecordingTriggerMark(const TCaptureRun& run, std::uint64_t recorded)
{
    if (!run.WaitsForPattern() || run.TriggerInterrupted() || run.TriggerIndex() >= recorded)
        return std::nullopt;
    return TTriggerMark{run.TriggerIndex(), TicksToNanoseconds(run.TriggerTicks(), TimerFrequency), false};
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
    const auto read = [&grid](std::uint8_t* into, std::size_t most) { return grid.Read(into, most); };
    WriteCapture(options.Output, options.Format,
                 {nullptr, static_cast<std::size_t>(grid.Count()), hz, nullptr, nullptr, std::nullopt, read},
                 options.Force);
}

// The end of a wait that --wait-limit cut short: nothing was written.
int NoTrigger(const TCaptureOptions& options)
{
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.15g", *options.WaitLimitSeconds);
    SayError(std::string("no trigger within ") + limit + " s");
    return ExitNoTrigger;
}

// What the summary says of how the run was scheduled.
TSummaryContext SummaryContextOf(const TCaptureOptions& options, const TCaptureRun& run, const TRealTimeLimit& limit,
                                 int startNice)
{
    TSummaryContext context;
    context.TimeCritical = options.TimeCritical;
    context.RanRealTime = run.RanRealTime();
    context.Limit = limit;
    context.Sampler = run.Scheduling();
    context.StartNice = startNice;
    context.Rights = ReadSchedulingRights();
    context.BackToBack = options.Run.Interval == 0;
    return context;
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
                          &capture.Statistics, capture.Trigger},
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
                    Say(name + ": the capture is being written (Ctrl-C again abandons the write, leaving the files "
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

int Capture(const TCaptureOptions& options, TWakeUps& wakeUps)
{
    ReadTimerFrequency();
    TDLPortIO port;
    std::optional<TCaptureRun> run;
    // What the writers will ask for, held from before the sampling until the writing, so
    // that a capture that could not be written is not taken.
    std::unique_ptr<std::uint8_t[]> writingReserve;
    std::uint8_t control = 0;
    {
        const TPreparation preparation;
        if (!OpenPort(port, options.Run.PortBase)) {
            SayWhyNoPort(port);
            return ExitNoPortAccess;
        }
        control = ReadControlRegister(port, options.Run.PortBase);
        try {
            run.emplace(options.Run, port.ReadPortUchar(), options.Trigger);
            writingReserve = std::make_unique_for_overwrite<std::uint8_t[]>(
                WritingMemoryNeed * (options.Times ? 2 : 1));
        } catch (const std::bad_alloc&) {
            const bool ring = options.Trigger && options.Trigger->Pretrigger > 0;
            SayError("not enough memory for " + std::to_string(options.Run.SampleCount) +
                     " samples, their times (5 bytes a sample)" +
                     (ring ? ", a ring of " + std::to_string(options.Trigger->Pretrigger) +
                                 " pre-trigger reads (9 bytes a read)"
                           : "") +
                     " and their writing as " + std::string(OutputFormatName(options.Format)));
            return ExitNoMemory;
        }
    }
    const int startNice = ReadThreadScheduling().Nice;  // the worker's, until it raises itself
    run->SetPriority(options.TimeCritical ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_HIGHEST);
    run->OnEnd([&wakeUps] { wakeUps.Notify(); });
    TPortWatch watch(port, *run);
    try {
        run->Resume();
    } catch (const std::system_error& e) {
        SayError(std::string("cannot start the sampling thread: ") + std::strerror(e.code().value()));
        return e.code().value() == EAGAIN || e.code().value() == ENOMEM ? ExitNoMemory : ExitNoPortAccess;
    }
    const TRunEnd end = Supervise(*run, wakeUps, watch, options.WaitLimitSeconds);
    run->WaitFor();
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
    TSummaryContext context = SummaryContextOf(options, *run, limit, startNice);
    context.FirstUnknownTime = run->Times().FirstUnknownTime();
    Say(CaptureSummary(stats, rateHz, context));
    if (options.ResampleHz)
        Say("On a grid of " + std::to_string(*options.ResampleHz) + " Hz: " +
            std::to_string(static_cast<std::uint64_t>(
                           stats.DurationNs * static_cast<TWideProduct>(*options.ResampleHz) / 1'000'000'000) +
                       1) +
            " samples.\n");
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


// The progress line of a recording, on a terminal only: elapsed, samples, mean rate, the
// ring's fill and the bytes written.
std::string RecordingProgressText(double elapsedNs, std::uint64_t samples, std::size_t fill, std::size_t capacity,
                                  std::uint64_t bytes)
{
    char text[160];
    std::snprintf(text, sizeof text, "%.1f s, %llu samples, %.0f Hz, ring %.0f %% full, %llu bytes written",
                  elapsedNs / 1e9, static_cast<unsigned long long>(samples),
                  elapsedNs > 0 ? static_cast<double>(samples) * 1e9 / elapsedNs : 0.0,
                  100.0 * static_cast<double>(fill) / static_cast<double>(capacity),
                  static_cast<unsigned long long>(bytes));
    return text;
}

// A recording's summary: the lines of a capture's, from the writer's tally of the times,
// then the writer's hold-backs, the bytes written and the grid.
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
                  static_cast<double>(ring.HeldTicks()) / static_cast<double>(TimerFrequency),
                  static_cast<unsigned long long>(ring.Capacity()),
                  static_cast<unsigned long long>(writer ? writer->BytesWritten() : 0));
    summary += text;
    if (gridHz && writer) {
        std::snprintf(text, sizeof text, "On a grid of %llu Hz: %llu samples, %llu of them held inside gaps longer "
                      "than twice the median read period.\n",
                      static_cast<unsigned long long>(*gridHz), static_cast<unsigned long long>(writer->GridSamples()),
                      static_cast<unsigned long long>(writer->GridHeldInGaps()));
        summary += text;
    }
    return summary;
}

// Vouches for the reads taken before the port was last seen; abandons the run once the port
// is gone. After the run's `end`, asks once more and vouches for the rest, or for no more.
void Vouch(TPortWatch& watch, TVouchedReads& vouched, bool end, TCaptureRun& run)
{
    if (watch.Gone(end)) {
        run.Abandon();
    } else if (end) {
        vouched.Slots.store(UINT64_MAX);
        vouched.LeadIn.store(true);
    } else if (!watch.GoneWhileWaiting()) {  // the run had passed its wait when last seen
        vouched.Slots.store(watch.SamplesBeforeGone());
        vouched.LeadIn.store(true);
    }
    if (end)
        vouched.Final.store(true);
}

// What a recording cut by a write error left: the whole units the file holds, and what a
// pipe's reader got of the unit cut.
std::string WrittenPart(const TStreamWriter& writer, TOutputFormat format, bool regularFile)
{
    const std::string unit = format == TOutputFormat::Binary ? "byte" : format == TOutputFormat::Csv ? "line" : "time";
    std::string text = (regularFile ? "the file holds " : "the output took ") +
                       (HasFixedRate(format) ? std::to_string(writer.UnitsWritten()) + " grid samples"
                                             : "the first " + std::to_string(writer.UnitsWritten())) +
                       ", up to its last whole " + unit;
    if (writer.LostBytes() > 0)
        text += "; the last " + std::to_string(writer.LostBytes()) + " bytes it took are part of a " + unit +
                " cut short";
    return text;
}

// How long a second signal waits for the writer to end the file.
constexpr std::chrono::seconds WriterGrace{1};
// How long a first SIGTERM waits for the file to be complete before it acts as a second, so
// that timeout(1) and a service's stop end a recording whose reader has stalled.
constexpr std::chrono::seconds TerminationGrace{5};

// A recording without an end: the run fills the ring, a writer thread drains it into the
// target. The first of the operator's signals ends the sampling (or the wait: a pattern's
// kept reads are recorded, any other wait records nothing), the ring is drained and the file
// ended; once --time has ended the sampling it only says so. A second during the drain ends
// the file at the sample reached.
int Record(const TCaptureOptions& options, TWakeUps& wakeUps)
{
    ReadTimerFrequency();
    TDLPortIO port;
    std::optional<TSampleRing> ring;
    std::optional<TCaptureRun> run;
    TStreamTarget target;
    std::uint8_t control = 0;
    {
        const TPreparation preparation;
        try {
            target = PrepareStreamTarget(options.Output, options.Force);
        } catch (const TOutputError& e) {
            SayError(e.what());
            return ExitNotWritten;
        }
        if (!OpenPort(port, options.Run.PortBase)) {
            CloseStreamTarget(target, true);
            SayWhyNoPort(port);
            return ExitNoPortAccess;
        }
        control = ReadControlRegister(port, options.Run.PortBase);
        try {
            ring.emplace(options.BufferBytes);
            run.emplace(options.Run, port.ReadPortUchar(), options.Trigger, &*ring);
        } catch (const std::bad_alloc&) {
            CloseStreamTarget(target, true);
            SayError("not enough memory for a ring of " + std::to_string(options.BufferBytes) + " bytes");
            return ExitNoMemory;
        }
    }
    const std::optional<std::uint64_t> gridHz = GridRateHz(options);
    const TRealTimeLimit limit = ReadRealTimeLimit();
    TStreamFormat format{options.Format, gridHz.value_or(0), options.Run.Interval, TimerFrequency, limit.StallNs()};
    if (run->WaitsForPattern())
        format.Trigger = [&run] { return RecordingTriggerMark(*run, UINT64_MAX); };
    // Made once the first sample is taken, when the file is opened: a recording that takes
    // nothing (a signal, the wait limit) leaves a file that was there as it was.
    std::optional<TStreamWriter> writer;
    std::atomic<bool> stopWriting{false};
    std::atomic<bool> writerDone{false};
    const int startNice = ReadThreadScheduling().Nice;  // the worker's, until it raises itself
    run->SetPriority(options.TimeCritical ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_HIGHEST);
    run->OnEnd([&wakeUps] { wakeUps.Notify(); });
    // A read is written once the port has been seen after it: a port that goes away leaves
    // the file at the last read known to be its own, as a capture is cut.
    TPortWatch watch(port, *run, TPortWatch::RecordingCheckEvery);
    TVouchedReads vouched;
    // Joined however Record is left: an error that unwinds past it first ends the drain.
    struct TWriterThread {
        std::thread Thread;
        std::atomic<bool>& Stop;
        ~TWriterThread()
        {
            if (Thread.joinable()) {
                Stop.store(true);
                Thread.join();
            }
        }
    } writing{{}, stopWriting};
    try {
        run->Resume();
    } catch (const std::system_error& e) {
        CloseStreamTarget(target, true);
        SayError(std::string("cannot start the sampling thread: ") + std::strerror(e.code().value()));
        return e.code().value() == EAGAIN || e.code().value() == ENOMEM ? ExitNoMemory : ExitNoPortAccess;
    }
    // Opens the file and starts the writer. When either cannot be had, says why, abandons the
    // run and keeps the exit code in startFailure.
    std::optional<int> startFailure;
    const auto startWriting = [&] {
        try {
            OpenStreamFile(target);
            writer.emplace(target.Descriptor, target.RegularFile, format);
            writing.Thread = std::thread([&] {
                pthread_setname_np(pthread_self(), "vantrel-writer");  // as top -H and ps -L show it
                writer->Drain(*ring, stopWriting, [&] { run->Abandon(); }, &vouched);
                writerDone.store(true);
                wakeUps.Notify();
            });
        } catch (const TOutputError& e) {
            SayError(e.what());
            startFailure = ExitNotWritten;
        } catch (const std::system_error& e) {
            SayError(std::string("cannot start the writing thread: ") + std::strerror(e.code().value()));
            startFailure = ExitNoMemory;
        }
        if (startFailure) {
            writer.reset();
            run->Abandon();
        }
    };

    using Clock = std::chrono::steady_clock;
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const auto started = Clock::now();
    const auto waitEnd = started + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(options.WaitLimitSeconds.value_or(0)));
    std::optional<Clock::time_point> samplingSince;
    bool ending = false;  // the sampling is being ended: by a signal, --time, the port or the writer
    int signals = 0;
    bool abandoned = false;
    bool drawn = false;
    bool noTrigger = false;  // the wait limit ended the wait
    std::optional<Clock::time_point> abandonedAt;
    std::optional<Clock::time_point> terminatedAt;  // by a first SIGTERM
    const auto abandon = [&] {
        stopWriting.store(true);
        run->Abandon();
        abandoned = true;
        abandonedAt = Clock::now();
    };
    for (;;) {
        const auto now = Clock::now();
        const bool sampling = !run->Finished();
        if (!writer && !startFailure && run->SamplingBegan())
            startWriting();
        if (writer ? writerDone.load() : !sampling)
            break;
        // A writer held up in its write (a pipe nobody reads) cannot end the file: the
        // program ends without it.
        if (abandonedAt && now - *abandonedAt > WriterGrace) {
            Say("the writer is held up in its write; the file ends where it stands\n");
            _exit(ExitAbandoned);
        }
        if (terminatedAt && !abandonedAt && now - *terminatedAt > TerminationGrace) {
            Say("SIGTERM: the file was not complete within " + std::to_string(TerminationGrace.count()) +
                " s; it ends at the sample reached\n");
            abandon();
        }
        if (!samplingSince && run->SamplingBegan())
            samplingSince = now;
        if (!vouched.Final.load())
            Vouch(watch, vouched, !sampling, *run);
        // --time counts from the first sample, which is looked for closely.
        std::chrono::milliseconds timeout =
            options.TimeLimitNs && !samplingSince ? std::chrono::milliseconds(1) : watch.Every();
        if (abandonedAt || terminatedAt)
            timeout = std::min(timeout, std::chrono::milliseconds(100));
        if (sampling && !ending && options.TimeLimitNs && samplingSince) {
            const auto end = *samplingSince + std::chrono::nanoseconds(*options.TimeLimitNs);
            if (now >= end) {
                run->Interrupt();
                ending = true;
            } else {
                timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(end - now));
            }
        }
        if (sampling && options.WaitLimitSeconds && run->Waiting()) {
            if (now >= waitEnd)
                noTrigger = run->EndWaitWithoutTrigger();
            else
                timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(waitEnd - now));
        }
        if (terminal && samplingSince) {
            Say("\r" + RecordingProgressText(static_cast<double>((now - *samplingSince).count()), ring->Published(),
                                             ring->Fill(), ring->Capacity(), writer ? writer->BytesWritten() : 0) +
                "\033[K");
            drawn = true;
            timeout = std::min(timeout, TProgress::RefreshPeriod);
        }
        const TWakeUps::TWake wake = wakeUps.Wait(timeout);
        if (wake.Signal == 0)
            continue;
        if (drawn)
            Say("\r\033[K");
        drawn = false;
        const std::string name = wake.Names();
        if (++signals == 1 && wake.Took(SIGTERM))
            terminatedAt = now;
        if (signals == 1 && !ending) {
            ending = true;
            // A pattern's wait ends as a capture's does, its kept reads recorded; any other
            // wait records nothing.
            if (run->WaitsForPattern() || !run->EndWaitWithoutTrigger())
                run->Interrupt();
            Say(name + ": the recording ends (again: the file ends at the sample reached)\n");
        } else if (signals == 1) {  // --time, the port or the writer ended it already
            Say(name + ": the file is being completed (again: it ends at the sample reached)\n");
        } else if (!abandonedAt) {
            abandon();
        }
    }
    if (drawn)
        Say("\r\033[K");
    if (writing.Thread.joinable())
        writing.Thread.join();
    run->WaitFor();
    // A file made for a recording that took nothing is not left behind.
    const std::uint64_t recorded = writer ? writer->Samples() : 0;
    const bool nothing = recorded == 0;
    const bool opened = target.Descriptor >= 0;
    CloseStreamTarget(target, nothing);
    if (startFailure)
        return *startFailure;
    if (nothing && noTrigger)
        return NoTrigger(options);
    Say(RecordingSummary(writer ? &*writer : nullptr, *ring, gridHz, options.Run.Interval,
                         SummaryContextOf(options, *run, limit, startNice)));
    Say(ControlLinesLine(control));
    if (nothing && (target.Created || !opened))
        Say("Nothing was recorded, so " + target.Path + (opened ? " is not kept.\n" : " is not written.\n"));
    if (const auto trigger = RecordingTriggerMark(*run, recorded))
        Say(TriggerSummary(*trigger, options.Trigger->Pretrigger));
    // A Ctrl-C reaches the whole pipeline: a reader that it ended first closed the pipe, and
    // the recording ended as the signal asked.
    if (writer && writer->ErrorNumber() == EPIPE && signals == 0 && wakeUps.Wait(std::chrono::milliseconds(0)).Signal)
        ++signals;
    const bool closedBySignal = writer && writer->ErrorNumber() == EPIPE && signals > 0 && !abandoned;
    if (writer && writer->Error() && !closedBySignal) {
        SayError(target.Path + ": " + *writer->Error() + "; the recording stopped after " + std::to_string(recorded) +
                 " samples; " + WrittenPart(*writer, options.Format, target.RegularFile));
        return ExitNotWritten;
    }
    if (watch.Gone(true)) {
        SayError("the port went away; the recording stopped after " + std::to_string(recorded) + " samples");
        return ExitNoPortAccess;
    }
    return abandoned ? ExitAbandoned : ExitDone;
}

// Whether an output named "-" would go to standard output that was closed at the start
// (and now is /dev/null): such a capture would be written nowhere.
bool ToClosedStandardOutput(const TCaptureOptions& options, TClosedDescriptors closed)
{
    return (closed & StandardOutputClosed) != 0 &&
           (options.Output == StandardOutputName || options.Times == std::string(StandardOutputName));
}

int Main(int argc, char** argv, TClosedDescriptors closed)
{
    // A failed write to a closed pipe or past the file size limit is reported as an error
    // by the write, never ends the process.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    TWakeUps wakeUps;  // from here the operator's signals wait until they are taken

    std::optional<TCaptureOptions> options;
    try {
        options = ParseCaptureOptions(argc, argv);
        if (!options)
            return ExitDone;
        if (ToClosedStandardOutput(*options, closed)) {
            SayError("-: standard output was closed when the program started; nothing is written");
            return ExitNotWritten;
        }
        if (!options->Continuous)
            RehearseOutputWrite(options->Output, options->Force);
        if (options->Times)
            RehearseOutputWrite(*options->Times, options->Force);
    } catch (const TArgumentError& e) {
        Say(std::string("vantrel-capture: ") + e.what() + "\nTry 'vantrel-capture --help'.\n");
        return ExitBadArguments;
    } catch (const TOutputError& e) {
        SayError(e.what());
        return ExitNotWritten;
    } catch (const TStandardOutputError& e) {
        SayError(e.what());
        return ExitFailed;
    }
    return options->Continuous ? Record(*options, wakeUps) : Capture(*options, wakeUps);
}

}  // namespace

int main(int argc, char** argv)
{
    const TClosedDescriptors closed = OpenStandardDescriptors();
    // Before anything reads the environment; the capture's open takes it over.
    TDLPortIO::OpenWhilePrivileged(PortBaseArgument(argc, argv));
    try {
        return Main(argc, argv, closed);
    } catch (const std::bad_alloc&) {
        SayError("not enough memory");
        return ExitNoMemory;
    } catch (const std::exception& e) {  // no failure ends in an abort
        SayError(e.what());
        return ExitFailed;
    }
}
