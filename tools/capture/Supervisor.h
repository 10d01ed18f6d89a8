// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main thread's part in a capture and in a recording alike: it starts the sampling
// thread, then watches the run in rounds until the session says it is over, taking the
// operator's signals, asking whether the port is still there (its absence abandons the
// run), ending a wait that outlasts --wait-limit and keeping the progress line on a
// terminal. What a signal means, what the port's answer vouches for and what the progress
// line says, the session decides.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "sampling/TCaptureRun.h"
#include "tools/capture/CaptureOptions.h"
#include "tools/capture/CaptureSummary.h"
#include "tools/capture/PortWatch.h"
#include "tools/capture/RealTimeLimit.h"
#include "tools/capture/WakeUps.h"

// How often the progress line is drawn anew.
inline constexpr std::chrono::milliseconds ProgressRefreshPeriod{250};

// The session's part in each round.
struct TSupervisedSession {
    using TClock = std::chrono::steady_clock;

    // At the start of a round begun at `now`: the session's own checks (its end, its time
    // limits); the longest wait until the next round, or none to end the watch.
    std::function<std::optional<std::chrono::milliseconds>(TClock::time_point now)> Check;
    // After the checks: whether the port is asked in this round, and whether at once rather
    // than at the watch's pace (TPortWatch::Gone); none to leave it unasked.
    std::function<std::optional<bool>()> AsksPort = [] { return std::optional(false); };
    // What the answer means to the session besides the run's end once the port is gone.
    std::function<void(bool gone, bool atOnce)> PortAnswered = [](bool, bool) {};
    // Whether what woke the watch ends it before a signal it brought is taken.
    std::function<bool(const TWakeUps::TWake&)> EndsAt = [](const TWakeUps::TWake&) { return false; };
    // Whether the progress line is kept now (the round comes back at least every refresh
    // period), and the line to draw in place of the one shown, if any.
    std::function<bool()> ShowsProgress;
    std::function<std::optional<std::string>(TClock::time_point now)> ProgressLine;
    // The operator's `count`th signal (from 1), taken in the round begun at `now`: what to
    // say of it, in place of the progress line.
    std::function<std::string(const TWakeUps::TWake&, int count, TClock::time_point now)> Signal;
};

class TSupervisor {
public:
    // Sets the run's priority as the options ask and has its end wake the watch.
    TSupervisor(TCaptureRun& run, TPortWatch& port, TWakeUps& wakeUps, const TCaptureOptions& options);

    // Starts the sampling thread; when the system gives none, says why and returns the
    // exit code.
    std::optional<int> Start();

    struct TEnd {
        bool WaitLimitReached = false;  // the wait limit ended the wait
        int Signals = 0;                // the operator's signals taken
    };
    // Watches the run until the session says it is over.
    TEnd Supervise(const TSupervisedSession& session);

    // What the summary says of how the run was scheduled.
    TSummaryContext SummaryContext(const TRealTimeLimit& limit) const;

private:
    TCaptureRun& run_;
    TPortWatch& port_;
    TWakeUps& wakeUps_;
    const TCaptureOptions& options_;
    const int startNice_;  // the worker's, until it raises itself
};

// The end of a wait that --wait-limit cut short: nothing was written. Says so and returns
// the exit code.
int NoTrigger(const TCaptureOptions& options);
