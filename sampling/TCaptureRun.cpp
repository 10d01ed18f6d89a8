// SPDX-License-Identifier: GPL-3.0-or-later
#include "TCaptureRun.h"

#include <algorithm>

#include "runtime/MonotonicClock.h"
#include "sampling/DelayProcs2.h"
#include "sampling/ResidentMemory.h"
#include "sampling/RunLoops.h"
#include "sampling/SleepingDelay.h"

namespace {

// The capture's recorder for samples stored from index `First` on.
struct TRecorderFrom {
    TCaptureRecorder Recorder;
    std::size_t First;

    void operator()(std::size_t i, std::int64_t tick) const { Recorder(First + i, tick); }
};

// Waits until `interval` µs have passed since the counter reading `tick`, or `stop` is set.
void WaitOutInterval(std::int64_t tick, std::int32_t interval, const std::atomic<bool>& stop)
{
    const std::int64_t left = tick + MicrosecondsToTicks(interval, TimerFrequency) - QueryPerformanceCounter();
    if (left <= 0 || TimerFrequency <= 0)
        return;
    const auto microseconds = static_cast<std::int32_t>(TicksToMicrosecondsUp(left, TimerFrequency));
    TSleepingDelay{}(std::min(microseconds, interval), stop);
}

}  // namespace

TCaptureRun::TCaptureRun(const TCaptureParams& params, TPortRead read, std::optional<TPatternTrigger> trigger,
                         TSampleRing* recording)
    : params_(params), read_(read), recording_(recording),
      samples_(std::make_unique_for_overwrite<TSample[]>(recording ? 0 : params.SampleCount)),
      times_(recording ? 0 : params.SampleCount, params.Interval, TimerFrequency), trigger_(trigger),
      ring_(trigger ? trigger->Pretrigger : 0),
      phase_(params.Mode == rmImmediate && !trigger ? TPhase::Sampling : TPhase::Waiting)
{
    if (!recording)
        MakeResident(samples_.get(), params.SampleCount);
}

TCaptureRun::~TCaptureRun()
{
    Abandon();
    WaitFor();
}

bool TCaptureRun::Interrupt()
{
    TPhase waiting = TPhase::Waiting;
    if (phase_.compare_exchange_strong(waiting, TPhase::WaitStopped)) {
        stopWaiting_.store(true);
        return true;
    }
    endSampling_.store(true);
    return false;
}

void TCaptureRun::Abandon()
{
    abandoned_.store(true);
    stopWaiting_.store(true);
    endSampling_.store(true);
}

bool TCaptureRun::EndWaitWithoutTrigger()
{
    TPhase waiting = TPhase::Waiting;
    if (!phase_.compare_exchange_strong(waiting, TPhase::WaitStopped))
        return false;
    Abandon();
    return true;
}

void TCaptureRun::Execute()
{
    struct TEndNotice {
        const std::function<void()>& notice;
        TSampleRing* recording;
        ~TEndNotice()
        {
            if (recording)
                recording->End();
            if (notice)
                notice();
        }
    } const end{onEnd_, recording_};
    scheduling_ = ReadThreadScheduling();
    if (params_.Interval >= SleepFromMicroseconds)
        MeasureSleepMargin();
    if (trigger_)
        SampleAroundPattern();
    else
        Sample();
}

void TCaptureRun::Sample()
{
    const std::uint32_t statusPort = StatusRegister(params_.PortBase);
    if (params_.Mode != rmImmediate) {
        WaitForTrigger(read_, statusPort, TriggerMask(params_.TriggerBit), params_.Mode == rmWaitHigh, stopWaiting_);
        TPhase waiting = TPhase::Waiting;
        phase_.compare_exchange_strong(waiting, TPhase::Sampling);
    }
    if (abandoned_.load())
        return;
    began_.store(true);
    if (recording_)
        taken_ = TakeSamples<TLastDelay::Skipped, TSleepingDelay>(read_, statusPort, recording_->Slots(), SIZE_MAX,
                                                                  params_.Interval, endSampling_,
                                                                  TRingRecorder{*recording_, endSampling_, 0});
    else
        taken_ = TakeSamples<TLastDelay::Skipped, TSleepingDelay>(read_, statusPort, samples_.get(),
                                                                  params_.SampleCount, params_.Interval, endSampling_,
                                                                  TCaptureRecorder{times_, progress_});
}

void TCaptureRun::SampleAroundPattern()
{
    const std::uint32_t statusPort = StatusRegister(params_.PortBase);
    const TPatternRead met = WaitForPattern<TSleepingDelay>(
        read_, statusPort, trigger_->Pattern, params_.Interval, stopWaiting_, [this](TSample value, std::int64_t tick) {
            ring_.Keep(value, tick);
            judged_.store(judged_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        });
    TPhase waiting = TPhase::Waiting;
    phase_.compare_exchange_strong(waiting, TPhase::Sampling);
    const bool keepsCutRead = !met.Met && ring_.Capacity() > 0 && !abandoned_.load();
    if (keepsCutRead)  // the port gave it before the signal: it is the last read before the signal's place
        ring_.Keep(met.Value, met.Tick);
    if (abandoned_.load() || (recording_ && !met.Met && ring_.Count() == 0))
        return;  // a recording stopped in its wait with no read kept takes nothing

    began_.store(true);
    // Known before the first sample is published: a recording's writer reads them then.
    triggerIndex_ = ring_.Count();
    triggerInterrupted_ = !met.Met;
    triggerTicks_ = met.Met ? met.Tick - (ring_.Count() > 0 ? ring_.OldestTick() : met.Tick) : 0;
    if (recording_) {
        // The writer takes the kept reads from their own ring, which is not written again:
        // the sampling goes on at once after the trigger read.
        recording_->Precede(ring_);
        if (!met.Met)
            return;  // the signal took the trigger's place: the kept reads end the recording
        recording_->Slots()[0] = met.Value;
        recording_->Record(0, met.Tick, endSampling_);
        taken_ = ring_.Count() + 1 +
                 TakeSamples<TLastDelay::Skipped, TSleepingDelay>(read_, statusPort, recording_->Slots(1), SIZE_MAX,
                                                                  params_.Interval, endSampling_,
                                                                  TRingRecorder{*recording_, endSampling_, 1});
        return;
    }
    // The kept reads are copied in after the sampling, which goes on at once after the
    // trigger read.
    std::size_t at = ring_.Count();
    if (at > 0)
        times_.FollowLeadIn(ring_.NewestTick());
    std::size_t after = params_.SampleCount - trigger_->Pretrigger;  // from the trigger read on
    if (met.Met) {
        samples_[at] = met.Value;
        times_.Record(at++, met.Tick);
        --after;
    }
    progress_.store(at, std::memory_order_relaxed);
    if (keepsCutRead)  // the next read follows the kept one at the interval, as every read does
        WaitOutInterval(met.Tick, params_.Interval, endSampling_);
    const std::size_t sampled = TakeSamples<TLastDelay::Skipped, TSleepingDelay>(
        read_, statusPort, samples_.get() + at, after, params_.Interval, endSampling_,
        TRecorderFrom{{times_, progress_}, at});
    std::size_t leadIn = 0;
    ring_.ForEachOldestFirst([&](TSample value, std::int64_t) { samples_[leadIn++] = value; });
    times_.RecordLeadIn(
        [this](auto&& record) { ring_.ForEachOldestFirst([&](TSample, std::int64_t tick) { record(tick); }); });
    taken_ = at + sampled;
}
