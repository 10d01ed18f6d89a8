// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A logic analyzer's trigger: levels and edges on the status lines, all ANDed and judged
// on one read, each kind as a mask built once so that judging a read costs a few bit
// operations. An edge compares the read with the one before it.

#include <cstdint>

struct TTriggerPattern {
    std::uint8_t LevelMask = 0;    // the bits that must read a level
    std::uint8_t LevelValue = 0;   // their levels, within LevelMask
    std::uint8_t RisingMask = 0;   // 0 in the previous read, 1 in this one
    std::uint8_t FallingMask = 0;  // 1 in the previous read, 0 in this one
    std::uint8_t EitherMask = 0;   // changed since the previous read

    bool HasEdges() const { return (RisingMask | FallingMask | EitherMask) != 0; }

    // Whether `read`, which followed `previous`, meets every condition.
    bool Met(std::uint8_t previous, std::uint8_t read) const
    {
        const auto rose = static_cast<std::uint8_t>(~previous & read);
        const auto fell = static_cast<std::uint8_t>(previous & ~read);
        return (read & LevelMask) == LevelValue && (rose & RisingMask) == RisingMask &&
               (fell & FallingMask) == FallingMask && ((rose | fell) & EitherMask) == EitherMask;
    }

    // Whether the first read of a wait meets every condition: only a pattern of levels
    // can, since an edge needs a read before it.
    bool MetFirst(std::uint8_t read) const { return !HasEdges() && (read & LevelMask) == LevelValue; }
};
