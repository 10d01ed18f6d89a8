// SPDX-License-Identifier: GPL-3.0-or-later
#include "TCaptureRun.h"

#include <pthread.h>
#include <sched.h>

#include "sampling/DelayProcs2.h"
#include "sampling/ResidentMemory.h"
#include "sampling/RunLoops.h"

namespace {

bool OnRealTimeScheduler()
{
    int policy = SCHED_OTHER;
    sched_param param{};
    return pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_FIFO;
}

}  // namespace

TCaptureRun::TCaptureRun(const TCaptureParams& params, TPortRead read)
    : params_(params), read_(read), samples_(std::make_unique_for_overwrite<std::uint8_t[]>(params.SampleCount)),
      times_(params.SampleCount, params.Interval, TimerFrequency),
      phase_(params.Mode == rmImmediate ? TPhase::Sampling : TPhase::Waiting)
{
    MakeResident(samples_.get(), params.SampleCount);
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

void TCaptureRun::Execute()
{
    struct TEndNotice {
        const std::function<void()>& notice;
        ~TEndNotice()
        {
            if (notice)
                notice();
        }
    } const end{onEnd_};
    ranRealTime_ = OnRealTimeScheduler();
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
    taken_ = TakeSamples(read_, statusPort, samples_.get(), params_.SampleCount, params_.Interval, endSampling_,
                         TCaptureRecorder{times_, progress_});
}
