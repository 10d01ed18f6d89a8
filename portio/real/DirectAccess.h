// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Direct port I/O on the three LPT blocks through ioperm (needs CAP_SYS_RAWIO).
//
// The kernel grants the permission to the calling thread, and copies it to threads that
// thread starts afterwards; the program opens at start-up, before any run's worker exists.

#include <cstdint>
#include <string>

// Asks for the blocks `only` selects (PortBlocks.h); on any refusal gives back what it got,
// puts each block's reason in `refusal` and returns false. Writes no register.
bool GrantDirectAccess(std::uint32_t only, std::string& refusal);
// Gives all three blocks back.
void GiveBackDirectAccess();

std::uint8_t DirectRead(std::uint32_t port);
void DirectWrite(std::uint32_t port, std::uint8_t value);
