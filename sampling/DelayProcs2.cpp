// SPDX-License-Identifier: GPL-3.0-or-later
#include "DelayProcs2.h"

#include "runtime/MonotonicClock.h"

std::int64_t TimerFrequency = 0;

namespace {

std::int64_t MonotonicFrequency()
{
    return NanosecondsPerSecond;
}

TCounterSource counter = {MonotonicFrequency, MonotonicNs};

const std::atomic<bool> neverAbandoned{false};

}  // namespace

TCounterSource MonotonicCounter()
{
    return {MonotonicFrequency, MonotonicNs};
}

void SetCounterSource(TCounterSource source)
{
    counter = source;
}

std::int64_t QueryPerformanceCounter()
{
    return counter.Read();
}

void ReadTimerFrequency()
{
    TimerFrequency = counter.Frequency();
}

void DelayMicroseconds(std::int32_t Microseconds)
{
    DelayMicroseconds(Microseconds, neverAbandoned);
}

void DelayMicroseconds(std::int32_t Microseconds, const std::atomic<bool>& abandon)
{
    TimedDelayMicroseconds(Microseconds, abandon);
}

std::int64_t TimedDelayMicroseconds(std::int32_t Microseconds, const std::atomic<bool>& abandon)
{
    const auto read = counter.Read;
    const std::int64_t first = read();
    std::int64_t now = first;
    // A count that is not positive cannot put the target after now; skipping the arithmetic
    // gives the same result and keeps back-to-back sampling at one reading per sample.
    if (Microseconds <= 0)
        return first;
    const std::int64_t targetTick = DelayTargetTick(now, Microseconds, TimerFrequency);
    // Per turn: one counter reading, one comparison, one relaxed load.
    while (targetTick > now && !abandon.load(std::memory_order_relaxed))
        now = read();
    return first;
}
