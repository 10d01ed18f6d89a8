// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingSession.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "output/CaptureOutput.h"
#include "output/StreamTarget.h"
#include "output/StreamWriter.h"
#include "output/TimeGrid.h"
#include "portio/TDLPortIO.h"
#include "sampling/DelayProcs2.h"
#include "sampling/SampleRing.h"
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

// Where a recording's trigger read stands, once it is among the `recorded` samples. A
// recording whose wait was stopped took nothing, so only a trigger read has a place.
std::optional<TTriggerMark> RecordingTriggerMark(const TCaptureRun& run, std::uint64_t recorded)
{
    if (!run.WaitsForPattern() || run.TriggerInterrupted() || run.TriggerIndex() >= recorded)
        return std::nullopt;
    return TTriggerMark{run.TriggerIndex(), TicksToNanoseconds(run.TriggerTicks(), TimerFrequency), false};
}

// Vouches for the reads taken before the port was last seen, unless it is `gone`. After the
// run's `end`, when it was asked once more, for the rest, or for no more.
void Vouch(const TPortWatch& watch, TVouchedReads& vouched, bool gone, bool end)
{
    // Before the end, only once the run had passed its wait when the port was last seen.
    if (!gone && (end || !watch.GoneWhileWaiting())) {
        vouched.Slots.store(end ? UINT64_MAX : watch.SamplesBeforeGone());
        vouched.LeadIn.store(true);
    }
    if (end)
        vouched.Final.store(true);
}

// What a recording cut by a write error left: the whole units the file holds, and what a
// pipe's reader got of the unit cut.
std::string WrittenPart(const TStreamWriter& writer, TOutputFormat format, bool regularFile)
{
    const std::string unit(FactsOf(format).Unit);
    std::string text = (regularFile ? "the file holds " : "the output took ") +
                       (HasFixedRate(format) ? std::to_string(writer.UnitsWritten()) + " grid samples"
                                             : "the first " + std::to_string(writer.UnitsWritten())) +
                       ", up to its last whole " + unit;
    if (writer.LostBytes() > 0)
        text +=
            "; the last " + std::to_string(writer.LostBytes()) + " bytes it took are part of a " + unit + " cut short";
    return text;
}

// How long a second signal waits for the writer to end the file.
constexpr std::chrono::seconds WriterGrace{1};
// How long a first SIGTERM waits for the file to be complete before it acts as a second, so
// that timeout(1) and a service's stop end a recording whose reader has stalled.
constexpr std::chrono::seconds TerminationGrace{5};

}  // namespace

// A recording without an end: the run fills the ring, a writer thread drains it into the
// target. The first of the operator's signals ends the sampling (or the wait: a pattern's
// kept reads are recorded, any other wait records nothing), the ring is drained and the file
// ended; once --time has ended the sampling it only says so. A second during the drain ends
// the file at the sample reached.
int Record(const TCaptureOptions& options, TWakeUps& wakeUps)
{
    ReadTimerFrequency();
    TDLPortIO port;
    std::optional<TPortInputs> inputs;  // written back once the run's reads are over, however it ends
    std::optional<TSampleRing> ring;
    std::optional<TCaptureRun> run;
    TStreamTarget target;
    std::uint8_t control = 0;
    {
        TPreparation preparation;
        try {
            target = PrepareStreamTarget(options.Output, options.Force);
        } catch (const TOutputError& e) {
            SayError(e.what());
            return ExitNotWritten;
        }
        if (!preparation.OpenPort(port, options.Run.PortBase, options.Lines, inputs, control)) {
            CloseStreamTarget(target, true);
            return ExitNoPortAccess;
        }
        try {
            ring.emplace(options.BufferBytes);
            run.emplace(RunParams(options), port.ReadPortUchar(), options.Trigger, &*ring);
        } catch (const std::bad_alloc&) {
            CloseStreamTarget(target, true);
            SayError("not enough memory for a ring of " + std::to_string(options.BufferBytes) + " bytes");
            return ExitNoMemory;
        }
    }
    const std::optional<std::uint64_t> gridHz = GridRateHz(options);
    const TRealTimeLimit limit = ReadRealTimeLimit();
    TStreamFormat format{options.Format, gridHz.value_or(0), options.Run.Interval, TimerFrequency, limit.StallNs()};
    format.Lines = run->Params().Lines;
    if (run->WaitsForPattern())
        format.Trigger = [&run] { return RecordingTriggerMark(*run, UINT64_MAX); };
    // Made once the first sample is taken, when the file is opened: a recording that takes
    // nothing (a signal, the wait limit) leaves a file that was there as it was.
    std::optional<TStreamWriter> writer;
    std::atomic<bool> stopWriting{false};
    std::atomic<bool> writerDone{false};
    // A read is written once the port has been seen after it: a port that goes away leaves
    // the file at the last read known to be its own, as a capture is cut.
    TPortWatch watch(port, *run, TPortWatch::RecordingCheckEvery);
    TSupervisor supervisor(*run, watch, wakeUps, options);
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
    if (const std::optional<int> failure = supervisor.Start()) {
        CloseStreamTarget(target, true);
        return *failure;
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
                writer->Drain(
                    *ring, stopWriting, [&] { run->Abandon(); }, &vouched);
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

    using TClock = TSupervisedSession::TClock;
    std::optional<TClock::time_point> samplingSince;
    bool ending = false;  // the sampling is being ended: by a signal, --time, the port or the writer
    bool abandoned = false;
    std::optional<TClock::time_point> abandonedAt;
    std::optional<TClock::time_point> terminatedAt;  // by a first SIGTERM
    const auto abandon = [&] {
        stopWriting.store(true);
        run->Abandon();
        abandoned = true;
        abandonedAt = TClock::now();
    };
    TSupervisedSession session;
    bool sampling = true;  // as the round began
    session.Check = [&](TClock::time_point now) -> std::optional<std::chrono::milliseconds> {
        sampling = !run->Finished();
        if (!writer && !startFailure && run->SamplingBegan())
            startWriting();
        if (writer ? writerDone.load() : !sampling)
            return std::nullopt;
        // A writer held up in its write (a pipe nobody reads) cannot end the file: the
        // program ends without it.
        if (abandonedAt && now - *abandonedAt > WriterGrace) {
            Say("the writer is held up in its write; the file ends where it stands\n");
            run->WaitFor();  // abandoned a second ago
            if (inputs)
                inputs->Restore();
            _exit(ExitAbandoned);
        }
        if (terminatedAt && !abandonedAt && now - *terminatedAt > TerminationGrace) {
            Say("SIGTERM: the file was not complete within " + std::to_string(TerminationGrace.count()) +
                " s; it ends at the sample reached\n");
            abandon();
        }
        if (!samplingSince && run->SamplingBegan())
            samplingSince = now;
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
        return timeout;
    };
    // Once the run has ended, the port is asked at once, for the last time.
    session.AsksPort = [&]() -> std::optional<bool> {
        if (vouched.Final.load())
            return std::nullopt;
        return !sampling;
    };
    session.PortAnswered = [&](bool gone, bool end) { Vouch(watch, vouched, gone, end); };
    session.ShowsProgress = [&samplingSince] { return samplingSince.has_value(); };
    session.ProgressLine = [&](TClock::time_point now) -> std::optional<std::string> {
        return RecordingProgressText(static_cast<double>((now - *samplingSince).count()), ring->Published(),
                                     ring->Fill(), ring->Capacity(), writer ? writer->BytesWritten() : 0);
    };
    session.Signal = [&](const TWakeUps::TWake& wake, int count, TClock::time_point now) {
        const std::string name = wake.Names();
        if (count == 1 && wake.Took(SIGTERM))
            terminatedAt = now;
        if (count == 1 && !ending) {
            ending = true;
            // A pattern's wait ends as a capture's does, its kept reads recorded; any other
            // wait records nothing.
            if (run->WaitsForPattern() || !run->EndWaitWithoutTrigger())
                run->Interrupt();
            return name + ": the recording ends (again: the file ends at the sample reached)\n";
        }
        if (count == 1)  // --time, the port or the writer ended it already
            return name + ": the file is being completed (again: it ends at the sample reached)\n";
        if (!abandonedAt)
            abandon();
        return std::string();
    };
    const TSupervisor::TEnd end = supervisor.Supervise(session);
    int signals = end.Signals;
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
    if (nothing && end.WaitLimitReached)
        return NoTrigger(options);
    Say(RecordingSummary(writer ? &*writer : nullptr, *ring, gridHz, options.Run.Interval,
                         supervisor.SummaryContext(limit)));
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
