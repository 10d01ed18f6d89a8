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

// Whether the data lines of the port at `base` can be inputs: with the direction bit (bit 5
// of the control register) set, writes 0x55 and then 0xAA to the data register and reads
// each back; a port that is not bidirectional reads both back unchanged. Then writes back
// the data register's and the control register's values as it read them first: five
// writes in all (control, data, data, data, control). Needs the block's direct access.
bool DirectDataLinesAreInputs(std::uint32_t base);
