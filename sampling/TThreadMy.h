// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One sampling run on a worker thread of its own: optionally wait for the trigger level,
// read N status bytes into SampleBuffer at the interval, then ask the window's thread to
// draw the chart and give the buttons back.

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/TThread.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"

// The window's buttons a run changes.
enum class TRunButton {
    Wait,       // Button1, "Czekaj na wyzwolenie"
    Stop,       // Button2, "Oczekiwanie: stop"
    Dump,       // Button3, "Zrzuć bufor do pliku"
    Immediate,  // Button4, "Próbkuj natychmiast"
};

// What a run asks of the window. Each call is made on the window's thread, through the
// installed dispatcher, in the order the run asked for it.
class TRunRequests {
public:
    virtual ~TRunRequests() = default;
    virtual void SetButtonEnabled(TRunButton button, bool enabled) = 0;
    virtual void ChartUpdate(std::uint16_t pointCount) = 0;
};

// The window's run keeps each sample's time here, beside SampleBuffer: what TakeSamples
// hands its recording policy.
struct TWindowTimesRecorder {
    TSampleTimes& Times;
    void operator()(std::size_t i, std::int64_t tick) const { Times.Record(i, tick); }
};

// The button states at the end of a run, in the order they are set.
void RestoreButtons(TRunRequests& window, TRunMode mode);

class TThreadMy : public TThread {
public:
    // `read` is the port library's byte read; `window` receives the run's requests.
    // `times` (room for MaxSampleCount samples), when given, receives each sample's time;
    // the run writes it until its chart request, after which the window's thread may read it.
    TThreadMy(const TRunParams& params, TPortRead read, TRunRequests& window, TSampleTimes* times = nullptr);
    // Waits for the run's thread, which uses the members below until it returns.
    ~TThreadMy() override;

    TRunMode Mode = rmImmediate;

    // Ends the trigger wait; the run then samples as if the trigger had come.
    std::atomic<bool> StopRequested{false};

    // Ends the run at once wherever it is: in the wait, between samples or inside a
    // delay. No port read and no request to the window follows.
    void Abandon();

protected:
    void Execute() override;

private:
    void Sample();

    const TRunParams params_;
    const TPortRead read_;
    TRunRequests& window_;
    TSampleTimes* const times_;
    std::atomic<bool> abandoned_{false};
};

// The current or last run, owned here: set by the start handlers, used by the stop handler
// and at exit, replaced by the next start. Empty before the first run.
extern std::unique_ptr<TThreadMy> SamplerThread;
