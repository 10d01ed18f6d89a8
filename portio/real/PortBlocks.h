// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The register blocks of the three LPT ports the real library serves, and how it holds one.

#include <cstdint>

#include <sys/types.h>

struct TPortBlock {
    std::uint32_t Base;
    std::uint32_t Size;  // registers from Base on
};

inline constexpr TPortBlock LptBlocks[] = {{0x378, 8}, {0x278, 8}, {0x3BC, 4}};
inline constexpr int LptBlockCount = 3;

// Bit 5 of the control register: set, a bidirectional port's data lines are inputs.
inline constexpr std::uint8_t DirectionBit = 0x20;
// The control register's bits of the four control lines.
inline constexpr std::uint8_t ControlLineBits = 0x0F;

// The block at `base`; null for a base that is none of the three.
inline const TPortBlock* LptBlockAt(unsigned long base)
{
    for (const TPortBlock& block : LptBlocks)
        if (block.Base == base)
            return &block;
    return nullptr;
}

// Whether `block` is among those an open asks for: `only` names the one block a program
// reads, or is 0 for all three.
inline bool Selected(const TPortBlock& block, std::uint32_t only)
{
    return only == 0 || block.Base == only;
}

// A block the library holds: read by direct port I/O or through a claimed ppdev device; in
// either case under the library's own lock (PortLock.h), and by direct I/O also under the
// claim of the port's ppdev device where the kernel has one.
struct THeldBlock {
    TPortBlock Block;
    bool Direct = false;     // read by direct port I/O, else through Device
    int Device = -1;         // the claimed /dev/parportN; -1 when none is claimed
    dev_t DeviceNumber = 0;  // the device's number, as it was claimed
    char Parport[16] = "";   // its port's name under /proc/sys/dev/parport ("parport0")
    int Lock = -1;           // the library's own lock on Block.Base
};
