// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two hot loops of a run, shared by the window's run and the capture without a window.
// They allocate nothing, lock nothing and touch no window.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "portio/DLPortIO.h"  // TPortRead
#include "sampling/DelayProcs2.h"
#include "sampling/SampleLines.h"
#include "sampling/TriggerPattern.h"

// Polls `statusPort` without pause until (byte & mask) is nonzero when `level` is true,
// or zero when it is false, or until `stop` is set. The read that met the level is not
// kept. Returns the number of reads made.
std::uint64_t WaitForTrigger(TPortRead read, std::uint32_t statusPort, std::uint8_t mask, bool level,
                             const std::atomic<bool>& stop);

// What the sampling loop does with each sample's time: nothing, or keep it.
struct TNoSampleTimes {
    void operator()(std::size_t, std::int64_t) const {}
};

// Whether the sampling loop waits its interval after the last sample too. The window's run
// does (its delay follows every read); a capture ends at its last read, taking that sample's
// time from one counter reading of its own instead of the delay's first.
enum class TLastDelay { Waited, Skipped };

// The window's delay: a spin of the whole interval.
struct TSpinningDelay {
    std::int64_t operator()(std::int32_t microseconds, const std::atomic<bool>& stop) const
    {
        return TimedDelayMicroseconds(microseconds, stop);
    }
};

// Stores fresh reads of `statusPort` at buffer[0], buffer[1], ..., each followed by a delay
// of `interval` microseconds (but for the last when `Last` is Skipped), and hands `record`
// each sample's index and its time: the delay's first counter reading. Ends after `count`
// samples, or after the sample in whose delay `stop` was found set (the delay ends at once
// then). Returns how many samples it stored: at least one when `count` is not zero.
// `buffer` is an array of samples or anything indexed as one (a recording's ring), `record`
// any callable of (index, tick); both are deduced. `TDelay` is the delay: the window's
// TSpinningDelay, or the capture's TSleepingDelay.
template <TLastDelay Last = TLastDelay::Waited, class TDelay = TSpinningDelay, class TBuffer,
          class TRecord = TNoSampleTimes>
std::size_t TakeSamples(TPortRead read, std::uint32_t statusPort, TBuffer buffer, std::size_t count,
                        std::int32_t interval, const std::atomic<bool>& stop, TRecord&& record = {})
{
    for (std::size_t i = 0; i < count; ++i) {
        buffer[i] = read(statusPort);
        if constexpr (Last == TLastDelay::Skipped) {
            if (i + 1 == count) [[unlikely]] {
                record(i, QueryPerformanceCounter());
                return count;
            }
        }
        record(i, TDelay{}(interval, stop));
        if (stop.load(std::memory_order_relaxed))
            return i + 1;
    }
    return count;
}

// The read that ended a pattern wait and its time, the delay's first counter reading as for
// a sample. Met is false when the wait was stopped instead: the read is then the one whose
// delay the stop cut short, a read the port gave but whose interval has not passed.
struct TPatternRead {
    bool Met = false;
    TSample Value = 0;
    std::int64_t Tick = 0;
};

// Reads `statusPort` as TakeSamples does, each read followed by a delay of `interval`
// microseconds, until a read meets `pattern` (an edge judged against the read before it,
// never on the first read), or until `stop` is found set after a delay. Hands `keep` each
// read that did not meet it, with its time, in order: the samples before the trigger. The
// read whose delay `stop` cut short is not kept, so that every read kept waited its
// interval; it is handed back instead. `TDelay` is the delay, as for TakeSamples.
template <class TDelay = TSpinningDelay, class TKeep>
TPatternRead WaitForPattern(TPortRead read, std::uint32_t statusPort, const TTriggerPattern& pattern,
                            std::int32_t interval, const std::atomic<bool>& stop, TKeep&& keep)
{
    TSample value = read(statusPort);
    std::int64_t tick = TDelay{}(interval, stop);
    bool met = pattern.MetFirst(value);
    for (;;) {
        if (stop.load(std::memory_order_relaxed))
            return {false, value, tick};
        if (met)
            return {true, value, tick};
        keep(value, tick);
        const TSample previous = value;
        value = read(statusPort);
        tick = TDelay{}(interval, stop);
        met = pattern.Met(previous, value);
    }
}
