// SPDX-License-Identifier: GPL-3.0-or-later
#include "Supervisor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "sampling/ThreadScheduling.h"
#include "tools/capture/Say.h"
#include "tools/cli/CommandLine.h"

namespace {

// The progress line, rewritten in place on a terminal only.
class TProgressLine {
public:
    TProgressLine() : shown_(isatty(STDERR_FILENO) == 1) {}
    ~TProgressLine() { Clear(); }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    bool Shown() const { return shown_; }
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

private:
    const bool shown_;
    bool drawn_ = false;
};

}  // namespace

TSupervisor::TSupervisor(TCaptureRun& run, TPortWatch& port, TWakeUps& wakeUps, const TCaptureOptions& options)
    : run_(run), port_(port), wakeUps_(wakeUps), options_(options), startNice_(ReadThreadScheduling().Nice)
{
    run_.SetPriority(options.TimeCritical ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_HIGHEST);
    run_.OnEnd([&wakeUps] { wakeUps.Notify(); });
}

std::optional<int> TSupervisor::Start()
{
    try {
        run_.Resume();
    } catch (const std::system_error& e) {
        SayError(std::string("cannot start the sampling thread: ") + std::strerror(e.code().value()));
        return e.code().value() == EAGAIN || e.code().value() == ENOMEM ? ExitNoMemory : ExitNoPortAccess;
    }
    return std::nullopt;
}

TSupervisor::TEnd TSupervisor::Supervise(const TSupervisedSession& session)
{
    using TClock = TSupervisedSession::TClock;
    using std::chrono::milliseconds;
    const std::optional<double> waitLimit = options_.WaitLimitSeconds;
    const auto waitEnd = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                             std::chrono::duration<double>(waitLimit.value_or(0)));
    TProgressLine progress;
    TEnd end;
    for (;;) {
        const auto now = TClock::now();
        const std::optional<milliseconds> check = session.Check(now);
        if (!check)
            break;
        milliseconds timeout = *check;
        if (const std::optional<bool> atOnce = session.AsksPort()) {
            const bool gone = port_.Gone(*atOnce);
            if (gone)
                run_.Abandon();
            session.PortAnswered(gone, *atOnce);
        }
        if (waitLimit && !end.WaitLimitReached && run_.Waiting()) {
            if (now >= waitEnd)
                end.WaitLimitReached = run_.EndWaitWithoutTrigger();
            else
                timeout = std::min(timeout, std::chrono::ceil<milliseconds>(waitEnd - now));
        }
        if (progress.Shown() && session.ShowsProgress()) {
            if (const std::optional<std::string> line = session.ProgressLine(now))
                progress.Draw(*line);
            timeout = std::min(timeout, ProgressRefreshPeriod);
        }
        const TWakeUps::TWake wake = wakeUps_.Wait(timeout);
        if (session.EndsAt(wake))
            break;
        if (wake.Signal == 0)
            continue;
        progress.Clear();
        Say(session.Signal(wake, ++end.Signals, now));
    }
    return end;
}

TSummaryContext TSupervisor::SummaryContext(const TRealTimeLimit& limit) const
{
    TSummaryContext context;
    context.TimeCritical = options_.TimeCritical;
    context.RanRealTime = run_.RanRealTime();
    context.Limit = limit;
    context.Sampler = run_.Scheduling();
    context.StartNice = startNice_;
    context.Rights = ReadSchedulingRights();
    context.BackToBack = options_.Run.Interval == 0;
    return context;
}

int NoTrigger(const TCaptureOptions& options)
{
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.15g", *options.WaitLimitSeconds);
    SayError(std::string("no trigger within ") + limit + " s");
    return ExitNoTrigger;
}
