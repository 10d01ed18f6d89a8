#pragma once
// The kernel's parallel-port devices (ppdev), for a user without direct port I/O: a user in
// the "lp" group may open /dev/parportN. Of each port's registers, ppdev reaches the data
// (base + 0), status (base + 1) and control (base + 2) registers only.

#include <cstdint>

#include "portio/real/PortBlocks.h"

// Opens and claims /dev/parportN for every N whose base address
// (/proc/sys/dev/parport/parportN/base-addr) is one of the three LPT bases, at most one
// per base. Fills `held` and returns how many were claimed.
int ClaimParallelPorts(THeldBlock (&held)[LptBlockCount]);
// Releases the claim and closes the device.
void ReleaseParallelPort(const THeldBlock& held);

// The register at `offset` from the block's base; 0xFF for registers ppdev does not reach.
std::uint8_t DeviceRead(const THeldBlock& held, std::uint32_t offset);
// Writes the data or control register; other registers drop the value.
void DeviceWrite(const THeldBlock& held, std::uint32_t offset, std::uint8_t value);
