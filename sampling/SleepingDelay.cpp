// SPDX-License-Identifier: GPL-3.0-or-later
#include "SleepingDelay.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>

std::int64_t SleepMarginNs = 2'000'000;

namespace {

constexpr std::int64_t SliceNs = 10'000'000;  // `abandon` is seen within this

std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void SleepUntil(std::int64_t ns)
{
    const timespec until{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

}  // namespace

void MeasureSleepMargin()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::int64_t latest = 0;
    for (int i = 0; i < 20; ++i) {
        const std::int64_t target = MonotonicNs() + 200'000;
        SleepUntil(target);
        latest = std::max(latest, MonotonicNs() - target);
    }
    // Twice the latest of them, at least 50 µs, at most 2 ms.
    SleepMarginNs = std::clamp<std::int64_t>(2 * latest, 50'000, 2'000'000);
}

std::int64_t SleepThenSpin(std::int32_t microseconds, const std::atomic<bool>& abandon)
{
    const std::int64_t first = QueryPerformanceCounter();
    const std::int64_t ticks = static_cast<std::int64_t>(static_cast<long double>(microseconds) *
                                                         static_cast<long double>(TimerFrequency) * 0.000001L);
    const std::int64_t targetTick = first + ticks;
    // The sleep is measured on CLOCK_MONOTONIC from now, whatever the counter.
    const std::int64_t wake = MonotonicNs() + static_cast<std::int64_t>(static_cast<long double>(ticks) * 1e9L /
                                                                        static_cast<long double>(TimerFrequency)) -
                              SleepMarginNs;
    for (std::int64_t now = MonotonicNs(); now < wake && !abandon.load(std::memory_order_relaxed);
         now = MonotonicNs())
        SleepUntil(std::min(wake, now + SliceNs));
    while (QueryPerformanceCounter() < targetTick && !abandon.load(std::memory_order_relaxed)) {
    }
    return first;
}
