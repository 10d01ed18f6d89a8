// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One capture without a window, on a worker thread of its own: optionally wait for the
// trigger level (the window's wait) or for a logic analyzer's trigger pattern, then take
// up to 100,000,000 samples into a buffer of its own through the window's sampling loop,
// with each sample's time.
//
// The operator's controls, from any thread while it runs:
//   Interrupt   in the wait: capture at once (all N samples, as the window's stop);
//               while sampling: end the capture at the sample reached
//   Abandon     end at once wherever it is; no port read follows the worker's end
//
// The buffer and the times are allocated and made resident by the constructor, so that
// no page fault lands inside the loop; so is a pattern's pre-trigger ring. Finished (of
// TThread) holds once the worker has made its last port read.
//
// A recording (given a ring) has no end of its own: the same loop hands every sample and its
// time to the ring for a writer thread to drain, until an Interrupt or Abandon; the ring's
// End follows the worker's last read. A pattern's pre-trigger reads stay in their own ring,
// handed to the writer as the lead-in of the first slot (TSampleRing::Precede), so that the
// read after the trigger follows it at the interval; an Interrupt in the wait ends the
// recording after them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "portio/DLPortIO.h"
#include "runtime/TThread.h"
#include "sampling/PretriggerRing.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleRing.h"
#include "sampling/SampleTimes.h"
#include "sampling/ThreadScheduling.h"
#include "sampling/TriggerPattern.h"

inline constexpr std::size_t MaxCaptureCount = 100000000;

// What the capture's sampling loop does with each sample: keeps its time and publishes the
// count taken for a progress display.
struct TCaptureRecorder {
    TSampleTimes& Times;
    std::atomic<std::size_t>& Progress;

    void operator()(std::size_t i, std::int64_t tick) const
    {
        Times.Record(i, tick);
        Progress.store(i + 1, std::memory_order_relaxed);
    }
};

struct TCaptureParams {
    std::int32_t Interval = 0;    // microseconds, 0 to MaxInterval
    std::size_t SampleCount = 1;  // N, 1 to MaxCaptureCount
    TRunMode Mode = rmImmediate;
    int TriggerBit = FirstStatusBit;  // 3 to 7
    std::uint16_t PortBase = LptBase278;
    // The lines each sample holds: a sample reads each register they are in (RunLoops.h).
    TSampleLines Lines = StatusLines;
};

// A logic analyzer's trigger in place of the level wait: the wait reads at the capture's
// interval, keeping the last Pretrigger reads, and the capture holds those, the trigger
// read and the N - Pretrigger - 1 reads after it. An Interrupt in the wait takes the
// trigger's place: the reads kept, then N - Pretrigger samples at once.
struct TPatternTrigger {
    TTriggerPattern Pattern;
    std::size_t Pretrigger = 0;  // below N
};

class TCaptureRun : public TThread {
public:
    // Waits for the worker, which uses the members below until it returns; abandoned first,
    // so that an error that unwinds past a run still going never hangs on it.
    ~TCaptureRun() override;

    // `read` is the port library's byte read; TimerFrequency must have been read.
    // With `trigger` the run waits for its pattern; params.Mode is not used then. With
    // `recording` the samples go to that ring without end (params.SampleCount is not used,
    // Samples and Times hold none); a pattern's pre-trigger reads precede its first slot.
    TCaptureRun(const TCaptureParams& params, TPortRead read, std::optional<TPatternTrigger> trigger = std::nullopt,
                TSampleRing* recording = nullptr);

    // Returns true when it ended the wait, false when it ended the sampling.
    bool Interrupt();
    void Abandon();
    // Ends the wait without a capture, as Abandon does; false (and nothing done) when the
    // wait was already over.
    bool EndWaitWithoutTrigger();

    // Called on the worker right after its last port read, however the run ends, so that a
    // waiting thread can be woken at once. Set it before Resume.
    void OnEnd(std::function<void()> notice) { onEnd_ = std::move(notice); }

    // True while the run waits for its trigger level or pattern.
    bool Waiting() const { return phase_.load() == TPhase::Waiting; }
    // True from just before the first sample's read on: a signal before it finds nothing taken.
    bool SamplingBegan() const { return began_.load(); }
    // Samples stored so far; for a progress display, not for reading them.
    std::size_t Progress() const
    {
        return recording_ != nullptr ? recording_->Published() : progress_.load(std::memory_order_relaxed);
    }
    // The reads a pattern wait has judged so far, for a progress display.
    std::uint64_t Judged() const { return judged_.load(std::memory_order_relaxed); }
    bool WaitsForPattern() const { return trigger_.has_value(); }

    // After WaitFor: the samples stored (fewer than N after an Interrupt while sampling),
    // their times, and how the worker was scheduled while it sampled.
    const TCaptureParams& Params() const { return params_; }
    const TSample* Samples() const { return samples_.get(); }
    std::size_t Taken() const { return taken_; }
    const TSampleTimes& Times() const { return times_; }
    const TThreadScheduling& Scheduling() const { return scheduling_; }
    bool RanRealTime() const { return scheduling_.RealTime(); }
    // After a pattern wait: the sample the trigger read became, or where the Interrupt
    // took its place (then TriggerInterrupted); the samples before it are the pre-trigger ones.
    std::size_t TriggerIndex() const { return triggerIndex_; }
    bool TriggerInterrupted() const { return triggerInterrupted_; }
    // The trigger read's time from the first sample, in counter ticks (0 after an Interrupt).
    std::int64_t TriggerTicks() const { return triggerTicks_; }

protected:
    void Execute() override;

private:
    // Waiting -> Sampling when the trigger comes; Waiting -> WaitStopped at an Interrupt
    // or an EndWaitWithoutTrigger during the wait. Whichever change is made first decides what the Interrupt meant.
    enum class TPhase { Waiting, WaitStopped, Sampling };

    template <class TReads>
    void Sample(TReads reads);
    template <class TReads>
    void SampleAroundPattern(TReads reads);

    const TCaptureParams params_;
    const TPortRead read_;
    TSampleRing* const recording_;
    std::unique_ptr<TSample[]> samples_;
    TSampleTimes times_;
    const std::optional<TPatternTrigger> trigger_;
    TPretriggerRing ring_;

    std::atomic<TPhase> phase_;
    std::atomic<bool> stopWaiting_{false};
    std::atomic<bool> endSampling_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> began_{false};
    std::atomic<std::size_t> progress_{0};
    std::atomic<std::uint64_t> judged_{0};
    std::size_t taken_ = 0;
    TThreadScheduling scheduling_;
    std::size_t triggerIndex_ = 0;
    bool triggerInterrupted_ = false;
    std::int64_t triggerTicks_ = 0;
    std::function<void()> onEnd_;
};
