// SPDX-License-Identifier: GPL-3.0-or-later
#include "SleepingDelay.h"

#include <sys/prctl.h>

#include <algorithm>
#include <array>

#include "runtime/MonotonicClock.h"

namespace {

constexpr std::int64_t SliceNs = 10'000'000;  // `abandon` is seen within this
constexpr std::int64_t RoomNs = 5'000;
constexpr std::int64_t LeastMarginShare = 400;  // a long interval's margin: at least a quarter percent of it
constexpr std::int64_t LongestLatenessNs = 2'000'000;

// About the 99th percentile of this thread's wake-up lateness.
thread_local std::int64_t lateness99Ns = LongestLatenessNs;

// One wake-up `lateNs` after its time: the estimate moves by a 1024th of itself.
void TakeLateness(std::int64_t lateNs)
{
    const std::int64_t step = std::max<std::int64_t>(lateness99Ns / 1024, 50);
    lateness99Ns = std::clamp<std::int64_t>(lateNs > lateness99Ns ? lateness99Ns + 99 * step : lateness99Ns - step, 0,
                                            LongestLatenessNs);
}

}  // namespace

std::int64_t SleepMarginNs()
{
    return lateness99Ns + RoomNs;
}

void MeasureSleepMargin()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::array<std::int64_t, 20> late{};
    for (std::int64_t& each : late) {
        const std::int64_t target = MonotonicNs() + 200'000;
        SleepUntilNs(target);
        each = MonotonicNs() - target;
    }
    // The second latest of them: one stall in so few sleeps says little of the rest.
    std::sort(late.begin(), late.end());
    lateness99Ns = std::min(late[late.size() - 2], LongestLatenessNs);
}

std::int64_t SleepThenSpin(std::int32_t microseconds, const std::atomic<bool>& abandon)
{
    const std::int64_t first = QueryPerformanceCounter();
    const std::int64_t ticks = MicrosecondsToTicks(microseconds, TimerFrequency);
    const std::int64_t targetTick = first + ticks;
    // The sleep is measured on CLOCK_MONOTONIC from now, whatever the counter.
    const auto intervalNs = static_cast<std::int64_t>(TicksToNanoseconds(ticks, TimerFrequency));
    const std::int64_t wake = MonotonicNs() + intervalNs - std::max(SleepMarginNs(), intervalNs / LeastMarginShare);
    bool slept = false;
    for (std::int64_t now = MonotonicNs(); now < wake && !abandon.load(std::memory_order_relaxed);
         now = MonotonicNs()) {
        SleepUntilNs(std::min(wake, now + SliceNs));
        slept = true;
    }
    if (slept && !abandon.load(std::memory_order_relaxed))
        TakeLateness(MonotonicNs() - wake);
    while (QueryPerformanceCounter() < targetTick && !abandon.load(std::memory_order_relaxed)) {
    }
    return first;
}
