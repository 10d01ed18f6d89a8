// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture's delay for long intervals, which spares the CPU: the window's delay spins
// the whole interval, which at a millisecond or more keeps a core busy for nothing. This
// one sleeps (clock_nanosleep on CLOCK_MONOTONIC to an absolute time, in slices short
// enough to see `abandon`) until a margin before the target, then spins the rest as the
// window's delay does; the time it hands back is its first counter reading, as that one's.
// Intervals below SleepFromMicroseconds spin as the window's.
//
// The margin is this thread's wake-up lateness, high enough that a wake-up rarely comes
// after it: about the 99th percentile of the lateness and a few microseconds of room.
// MeasureSleepMargin starts it from a few short sleeps; each sleep of the delay then moves
// it (a wake-up later than the estimate raises it by 99 steps, an earlier one lowers it by
// one), so that it follows the machine as its load changes. A long interval, whose few
// wake-ups teach the estimate little, spins at least a quarter percent of itself, which costs
// as little CPU and covers the rare late wake-up.

#include <atomic>
#include <cstdint>

#include "sampling/DelayProcs2.h"

inline constexpr std::int32_t SleepFromMicroseconds = 500;

// How long before its target the delay on this thread wakes.
std::int64_t SleepMarginNs();

// Makes the calling thread's timer slack as small as it goes, measures a few short sleeps
// and starts the margin from them. Takes a few milliseconds.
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
