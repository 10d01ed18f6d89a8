// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The register blocks of the three LPT ports the real library serves, and how it holds one.

#include <cstdint>

struct TPortBlock {
    std::uint32_t Base;
    std::uint32_t Size;  // registers from Base on
};

inline constexpr TPortBlock LptBlocks[] = {{0x378, 8}, {0x278, 8}, {0x3BC, 4}};
inline constexpr int LptBlockCount = 3;

// A block the library holds: through direct port I/O, or through a claimed ppdev device.
struct THeldBlock {
    TPortBlock Block;
    int Device = -1;  // the /dev/parportN descriptor; -1 for direct port I/O
};
