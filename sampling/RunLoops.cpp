// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLoops.h"

// Binds the read function and port into one TStatusRead and returns that overload's count.
std::uint64_t WaitForTrigger(TPortRead read, std::uint32_t statusPort, std::uint8_t mask, bool level,
                             const std::atomic<bool>& stop)
{
    return WaitForTrigger(TStatusRead{read, statusPort}, mask, level, stop);
}
