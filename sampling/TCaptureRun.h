// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One capture without a window, on a worker thread of its own: optionally wait for the
// trigger level, then take up to 100,000,000 samples into a buffer of its own through the
// window's sampling loop, with each sample's time.
//
// The operator's controls, from any thread while it runs:
//   Interrupt   in the wait: capture at once (all N samples, as the window's stop);
//               while sampling: end the capture at the sample reached
//   Abandon     end at once wherever it is; no port read follows the worker's end
//
// The buffer and the times are allocated and made resident by the constructor, so that
// no page fault lands inside the loop. Finished (of TThread) holds once the worker has made
// its last port read.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "portio/DLPortIO.h"
#include "runtime/TThread.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"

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
    std::int32_t Interval = 0;        // microseconds, 0 to MaxInterval
    std::size_t SampleCount = 1;      // N, 1 to MaxCaptureCount
    TRunMode Mode = rmImmediate;
    int TriggerBit = FirstStatusBit;  // 3 to 7
    std::uint16_t PortBase = LptBase278;
};

class TCaptureRun : public TThread {
public:
    // `read` is the port library's byte read; TimerFrequency must have been read.
    TCaptureRun(const TCaptureParams& params, TPortRead read);

    // Returns true when it ended the wait, false when it ended the sampling.
    bool Interrupt();
    void Abandon();

    // Called on the worker right after its last port read, however the run ends, so that a
    // waiting thread can be woken at once. Set it before Resume.
    void OnEnd(std::function<void()> notice) { onEnd_ = std::move(notice); }

    // True while the run waits for its trigger level.
    bool Waiting() const { return phase_.load() == TPhase::Waiting; }
    // Samples stored so far; for a progress display, not for reading them.
    std::size_t Progress() const { return progress_.load(std::memory_order_relaxed); }

    // After WaitFor: the samples stored (fewer than N after an Interrupt while sampling),
    // their times, and whether the worker ran under the real-time scheduler.
    const TCaptureParams& Params() const { return params_; }
    const std::uint8_t* Samples() const { return samples_.get(); }
    std::size_t Taken() const { return taken_; }
    const TSampleTimes& Times() const { return times_; }
    bool RanRealTime() const { return ranRealTime_; }

protected:
    void Execute() override;

private:
    // Waiting -> Sampling when the trigger comes; Waiting -> WaitStopped at an Interrupt
    // during the wait. Whichever change is made first decides what the Interrupt meant.
    enum class TPhase { Waiting, WaitStopped, Sampling };

    void Sample();

    const TCaptureParams params_;
    const TPortRead read_;
    std::unique_ptr<std::uint8_t[]> samples_;
    TSampleTimes times_;

    std::atomic<TPhase> phase_;
    std::atomic<bool> stopWaiting_{false};
    std::atomic<bool> endSampling_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<std::size_t> progress_{0};
    std::size_t taken_ = 0;
    bool ranRealTime_ = false;
    std::function<void()> onEnd_;
};
