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

#include <cstdint>
#include <string>
#include <vector>

#include "portio/real/PortBlocks.h"

// Opens and claims /dev/parportN for every N whose base address
// (/proc/sys/dev/parport/parportN/base-addr) is one of the three LPT bases, at most one
// per base. Fills `held` and returns how many were claimed; appends to `refusals` one line
// for each port it could not claim, or "no parallel port found" when there is none.
int ClaimParallelPorts(THeldBlock (&held)[LptBlockCount], std::vector<std::string>& refusals);
// Releases the claim and closes the device.
void ReleaseParallelPort(const THeldBlock& held);

// The register at `offset` from the block's base; 0xFF for registers ppdev does not reach.
std::uint8_t DeviceRead(const THeldBlock& held, std::uint32_t offset);
// Writes the data or control register; other registers drop the value.
void DeviceWrite(const THeldBlock& held, std::uint32_t offset, std::uint8_t value);
