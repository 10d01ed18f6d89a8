// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLoops.h"

// Reads at least once, even with `stop` already set: `polls` starts at 1 for the first test's
// read.
std::uint64_t WaitForTrigger(TPortRead read, std::uint32_t statusPort, std::uint8_t mask, bool level,
                             const std::atomic<bool>& stop)
{
    const std::uint8_t wanted = level ? mask : 0;
    std::uint64_t polls = 1;
    while ((read(statusPort) & mask) != wanted && !stop.load(std::memory_order_relaxed))
        ++polls;
    return polls;
}
