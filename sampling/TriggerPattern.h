// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A logic analyzer's trigger: levels and edges on the status lines, all ANDed and judged
// on one read, each kind as a mask built once so that judging a read costs a few bit
// operations. An edge compares the read with the one before it.

#include <cstdint>

#include "sampling/SampleLines.h"

struct TTriggerPattern {
    TSample LevelMask = 0;    // the bits that must read a level
    TSample LevelValue = 0;   // their levels, within LevelMask
    TSample RisingMask = 0;   // 0 in the previous read, 1 in this one
    TSample FallingMask = 0;  // 1 in the previous read, 0 in this one
    TSample EitherMask = 0;   // changed since the previous read

    bool HasEdges() const { return (RisingMask | FallingMask | EitherMask) != 0; }

    // Whether `read`, which followed `previous`, meets every condition.
    bool Met(TSample previous, TSample read) const
    {
        const auto rose = static_cast<TSample>(~previous & read);
        const auto fell = static_cast<TSample>(previous & ~read);
        return (read & LevelMask) == LevelValue && (rose & RisingMask) == RisingMask &&
               (fell & FallingMask) == FallingMask && ((rose | fell) & EitherMask) == EitherMask;
    }

    // Whether the first read of a wait meets every condition: only a pattern of levels
    // can, since an edge needs a read before it.
    bool MetFirst(TSample read) const { return !HasEdges() && (read & LevelMask) == LevelValue; }
};
