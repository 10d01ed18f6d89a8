// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A capture put on an exact time grid: grid sample k stands at k / Hz from the first read
// and holds the level of the last read at or before that time, so that a stall shows as a
// held level and no time vanishes. Fed the reads in order, it hands out each grid sample
// as soon as it is known; the last read's time ends the grid (floor(t_last x Hz / 10^9) + 1
// samples in all).

#include <cstddef>
#include <cstdint>

#include "runtime/MonotonicClock.h"  // TWideProduct
#include "sampling/SampleLines.h"

class TTimeGrid {
public:
    // `gapNs`: a spacing of reads longer than this is a gap, whose grid samples are counted.
    TTimeGrid(std::uint64_t hz, std::uint64_t gapNs) : hz_(hz), gapNs_(gapNs) {}
    // A gap's length as the reads' pace becomes known: for the reads from the next one on.
    void SetGapNs(std::uint64_t gapNs) { gapNs_ = gapNs; }

    // The read `value` at `ns` from the first read (0 for it), in order: hands emit(level)
    // each grid sample before it.
    template <class Emit>
    void Read(std::uint64_t ns, TSample value, Emit&& emit)
    {
        if (started_)
            EmitBefore(ns, false, emit);
        started_ = true;
        standing_ = value;
        lastNs_ = ns;
    }
    // After the last read: the grid samples up to its time.
    template <class Emit>
    void End(Emit&& emit)
    {
        if (started_)
            EmitBefore(lastNs_, true, emit);
    }

    std::uint64_t Hz() const { return hz_; }
    std::uint64_t Emitted() const { return next_; }
    std::uint64_t HeldInGaps() const { return heldInGaps_; }

private:
    // Grid samples k with k / Hz < ns (<= ns when `through`).
    template <class Emit>
    void EmitBefore(std::uint64_t ns, bool through, Emit& emit)
    {
        const TWideProduct limit = static_cast<TWideProduct>(ns) * hz_;
        const auto end =
            static_cast<std::uint64_t>(through ? limit / 1'000'000'000u + 1 : (limit + 999'999'999u) / 1'000'000'000u);
        if (end <= next_)
            return;
        if (ns - lastNs_ > gapNs_)
            heldInGaps_ += end - next_;
        for (; next_ < end; ++next_)
            emit(standing_);
    }

    const std::uint64_t hz_;
    std::uint64_t gapNs_;
    bool started_ = false;
    TSample standing_ = 0;
    std::uint64_t lastNs_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t heldInGaps_ = 0;
};

// How many grid samples of `hz` stand up to a last read at `lastNs` from the first.
inline std::uint64_t GridSampleCount(std::uint64_t lastNs, std::uint64_t hz)
{
    return static_cast<std::uint64_t>(static_cast<TWideProduct>(lastNs) * hz / 1'000'000'000u) + 1;
}
