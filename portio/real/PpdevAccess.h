// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The kernel's parallel-port devices (ppdev), for a user without direct port I/O: a user in
// the "lp" group may open /dev/parportN. Of each port's registers, ppdev reaches the data
// (base + 0), status (base + 1) and control (base + 2) registers only; the control register
// read back is the kernel's stored copy of its four output lines, not the register itself.
//
// A claim never waits for another holder: ppdev's claim blocks until the port is free, and
// while it blocks it holds a lock that every ppdev request waits for, the holder's reads
// included. So a device is claimed exclusively, which the kernel refuses at once while
// someone else has registered on the port; where another driver merely stays registered
// (the printer driver lp does), it is claimed shared, and only when the kernel shows no
// device holding the port.
//
// The claim is the kernel's, and it writes the port: parport_pc puts its default control
// value in the control register twice, 0x1C on a port with an interrupt line, 0x0C on one
// without (nStrobe and nAutoFd released, nInit high, nSelectIn asserted, the interrupt
// enabled, and on a bidirectional port the data lines switched to output); the release
// writes nothing, so the port stays so. Nothing here writes a register itself.

#include <cstdint>
#include <string>
#include <vector>

#include "portio/real/PortBlocks.h"

// Opens and claims /dev/parportN for every N whose base address
// (/proc/sys/dev/parport/parportN/base-addr) is one of the LPT bases `only` selects
// (PortBlocks.h), at most one per base, each under the library's lock of its base. Fills
// `held` and returns how many were claimed; appends to `refusals` one line for each port it
// could not claim, or "no parallel port found" when there is none.
int ClaimParallelPorts(THeldBlock (&held)[LptBlockCount], std::uint32_t only, std::vector<std::string>& refusals);

// For direct port I/O on the blocks `only` selects: takes the library's lock on each, and
// claims the ppdev device of each port the kernel has at one of them, so that a ppdev user
// is refused while this program holds the port. Where such a device cannot be opened (ppdev
// not loaded, or no permission on the node), the port is refused only when a kernel device
// holds it. Returns how many blocks it holds; 0, with the reasons appended to `refusals` and
// nothing held, when a block is held by someone else.
int HoldForDirectAccess(THeldBlock (&held)[LptBlockCount], std::uint32_t only, std::vector<std::string>& refusals);

// Gives a held block back: releases and closes its device, then its lock.
void ReleaseBlock(THeldBlock& held);

// True while the device `held` reads through is still the one it claimed: its node exists
// with the same device number, its port is still under /proc/sys/dev/parport with the same
// base, and a device holds the port. True for a block read by direct I/O.
bool DeviceStillThere(const THeldBlock& held);

// Whether the port's data lines can be inputs: its modes have TRISTATE, as the kernel found
// them (PPGETMODES, else /proc/sys/dev/parport/parportN/modes). Writes nothing.
bool DeviceDataLinesAreInputs(const THeldBlock& held);

// The register at `offset` from the block's base; 0xFF for registers ppdev does not reach.
// The data register (PPRDATA) reads the lines while the direction is input; the control
// register (PPRCONTROL) is the kernel's copy of the four control lines' bits, nothing else.
std::uint8_t DeviceRead(const THeldBlock& held, std::uint32_t offset);
// Writes the data or control register; other registers drop the value. Of a control value
// the kernel takes the four control lines' bits alone (PPWCONTROL), and those only where
// they differ from its copy; bit 5 goes to the data lines' direction (PPDATADIR), set on
// every control write.
void DeviceWrite(const THeldBlock& held, std::uint32_t offset, std::uint8_t value);
