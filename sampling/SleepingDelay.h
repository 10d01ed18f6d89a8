// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture's delay for long intervals, which spares the CPU: the window's delay spins
// the whole interval, which at a millisecond or more keeps a core busy for nothing. This
// one sleeps (clock_nanosleep on CLOCK_MONOTONIC to an absolute time, in slices short
// enough to see `abandon`) until SleepMarginNs before the target, then spins the rest as
// the window's delay does; the time it hands back is its first counter reading, as that
// one's. Intervals below SleepFromMicroseconds spin as the window's.

#include <atomic>
#include <cstdint>

#include "sampling/DelayProcs2.h"

inline constexpr std::int32_t SleepFromMicroseconds = 500;

// How long before its target the delay wakes: this machine's wake-up lateness as measured
// by MeasureSleepMargin, with room. Set before a run; read by the delay.
extern std::int64_t SleepMarginNs;

// Measures a few short sleeps of the calling thread (after making its timer slack as
// small as it goes) and sets SleepMarginNs. Takes a few milliseconds.
void MeasureSleepMargin();

std::int64_t SleepThenSpin(std::int32_t microseconds, const std::atomic<bool>& abandon);

// TakeSamples' delay for a capture.
struct TSleepingDelay {
    std::int64_t operator()(std::int32_t microseconds, const std::atomic<bool>& abandon) const
    {
        if (microseconds < SleepFromMicroseconds) [[likely]]
            return TimedDelayMicroseconds(microseconds, abandon);
        return SleepThenSpin(microseconds, abandon);
    }
};
