// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The run's notion of time: the monotonic counter and a busy wait of a number of
// microseconds on it. The wait never sleeps or yields, and each call measures from its own
// first reading; the capture's delay for long intervals (SleepingDelay.h) sleeps first and
// ends with this wait.

#include <atomic>
#include <cstdint>

// Ticks per second of the counter as last read by ReadTimerFrequency; 0 until then.
extern std::int64_t TimerFrequency;

void ReadTimerFrequency();

// Returns once the counter has advanced by Trunc(Microseconds x TimerFrequency x 1e-6)
// ticks since the call began (formed in long double, in that order), or as soon as
// `abandon` is set. Zero, negative counts and a zero frequency return at once.
void DelayMicroseconds(std::int32_t Microseconds);
void DelayMicroseconds(std::int32_t Microseconds, const std::atomic<bool>& abandon);

// DelayMicroseconds(Microseconds, abandon) that also hands back the counter reading it
// measured from, its first, taken at the call: the sampling loop keeps it as the time of
// the sample it has just read, without a reading of its own.
std::int64_t TimedDelayMicroseconds(std::int32_t Microseconds, const std::atomic<bool>& abandon);

// Where the counter comes from. The program uses CLOCK_MONOTONIC in nanoseconds (10^9
// ticks per second, runtime/MonotonicClock.h); tests put a counter of their own in its place.
struct TCounterSource {
    std::int64_t (*Frequency)();
    std::int64_t (*Read)();
};
TCounterSource MonotonicCounter();
void SetCounterSource(TCounterSource source);

// One reading of the current counter.
std::int64_t QueryPerformanceCounter();
