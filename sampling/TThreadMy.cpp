// SPDX-License-Identifier: GPL-3.0-or-later
#include "TThreadMy.h"

#include <algorithm>
#include <cstring>

#include "runtime/Dispatcher.h"
#include "sampling/DelayProcs2.h"

std::unique_ptr<TThreadMy> SamplerThread;

void RestoreButtons(TRunRequests& window, TRunMode mode)
{
    if (mode == rmImmediate) {
        window.SetButtonEnabled(TRunButton::Dump, true);
        window.SetButtonEnabled(TRunButton::Wait, true);
        window.SetButtonEnabled(TRunButton::Immediate, true);
    } else {
        window.SetButtonEnabled(TRunButton::Stop, false);
        window.SetButtonEnabled(TRunButton::Dump, true);
        window.SetButtonEnabled(TRunButton::Immediate, true);
        window.SetButtonEnabled(TRunButton::Wait, true);
    }
}

void TThreadMy::Abandon()
{
    // The abandon flag first: a worker that clears StopRequested after this store still
    // sees the abandon when it checks, and one that cleared it before sees the stop.
    abandoned_.store(true);
    StopRequested.store(true);
}

TThreadMy::TThreadMy(const TRunParams& params, TPortRead read, TRunRequests& window, TSampleTimes* times)
    : params_(params), read_(read), window_(window), times_(times)
{
}

TThreadMy::~TThreadMy()
{
    WaitFor();
}

void TThreadMy::Execute()
{
    StopRequested.store(false);
    if (!abandoned_.load())
        Sample();
}

void TThreadMy::Sample()
{
    const std::int32_t interval = params_.Interval;
    const std::uint16_t count = params_.SampleCount;
    std::memset(SampleBuffer + count, 0, MaxSampleCount - count);
    const std::uint8_t mask = TriggerMask(params_.TriggerBit);
    const std::uint32_t statusPort = StatusRegister(params_.PortBase);
    ReadTimerFrequency();

    const auto& abandoned = abandoned_;
    if (Mode != rmImmediate) {
        TRunRequests& window = window_;
        Dispatch([&window] { window.SetButtonEnabled(TRunButton::Stop, true); });
        WaitForTrigger(read_, statusPort, mask, Mode == rmWaitHigh, StopRequested);
        if (abandoned.load())
            return;
    }
    if (times_) {
        times_->Restart(interval);
        TakeSamples(read_, statusPort, SampleBuffer, count, interval, abandoned, TWindowTimesRecorder{*times_});
    } else {
        TakeSamples(read_, statusPort, SampleBuffer, count, interval, abandoned);
    }
    if (abandoned.load())
        return;

    const auto pointCount = static_cast<std::uint16_t>(std::min<int>(count, ChartPointLimit));
    TRunRequests& window = window_;
    const TRunMode mode = Mode;
    Dispatch([&window, pointCount] { window.ChartUpdate(pointCount); });
    Dispatch([&window, mode] { RestoreButtons(window, mode); });
}
