// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port library's interface: twelve C functions whose names begin with "DlPort", and
// the open and close through which a library grants and gives back port access, and the
// answer to which of the port's lines can be read as inputs.
// Both DLPortIO.so builds (the real one and the simulated one) export exactly these (the
// simulated one VantrelPortSimulated besides); the
// list of their names that the exports and the port component's check are made from is
// in portio/CMakeLists.txt.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t DlPortReadPortUchar(uint32_t port);
uint16_t DlPortReadPortUshort(uint32_t port);
uint32_t DlPortReadPortUlong(uint32_t port);
void DlPortWritePortUchar(uint32_t port, uint8_t value);
void DlPortWritePortUshort(uint32_t port, uint16_t value);
void DlPortWritePortUlong(uint32_t port, uint32_t value);
void DlPortReadPortBufferUchar(uint32_t port, uint8_t* buffer, uint32_t count);
void DlPortReadPortBufferUshort(uint32_t port, uint16_t* buffer, uint32_t count);
void DlPortReadPortBufferUlong(uint32_t port, uint32_t* buffer, uint32_t count);
void DlPortWritePortBufferUchar(uint32_t port, const uint8_t* buffer, uint32_t count);
void DlPortWritePortBufferUshort(uint32_t port, const uint16_t* buffer, uint32_t count);
void DlPortWritePortBufferUlong(uint32_t port, const uint32_t* buffer, uint32_t count);

// Asks for port access; returns nonzero when it was granted. Reads and writes made
// without access read 0xFF and drop the value.
int VantrelPortOpen(void);
// Asks for access to the block at `base` alone (0x378, 0x278 or 0x3BC), for a program
// that reads no other: the other blocks are neither asked for nor held, and what holds them
// is no reason to refuse. Returns nonzero when it was granted.
int VantrelPortOpenBase(uint32_t base);
// Gives the access back.
void VantrelPortClose(void);
// Nonzero while the port granted is still there (a device can go away: its driver unbound,
// its adapter unplugged); 0 once it is gone, or without access. Made for a check a few times a
// second from outside the loop of reads.
int VantrelPortPresent(void);
// What VantrelPortInputs says of a base's lines beyond the five status lines: which groups
// read as inputs and, for a group that does not, why.
enum {
    // The eight data lines read as inputs while bit 5 of the control register (the
    // direction) is set.
    VantrelInputsData = 1,
    // The four control lines read back at their pins through the control register, where
    // the value written releases them.
    VantrelInputsControl = 2,
    // The data lines cannot: the port is not bidirectional, and its data register keeps
    // reading back its own latch (a PS/2, EPP or ECP mode is chosen in the BIOS).
    VantrelInputsNotBidirectional = 4,
    // The control lines cannot: the port is read through ppdev, whose control register is
    // the kernel's stored copy of what was written, not the pins.
    VantrelInputsKernelCopy = 8,
};
// For the base `base` held: of the groups `asked` (VantrelInputsData, VantrelInputsControl or
// both), which read as inputs and, for the others, why not (the flags above); 0 for a base
// not held. May write the port to find out, for the data lines alone (the real library's
// test by direct I/O), always putting back what it found; asked once, before the first
// sample, never from a loop of reads.
uint32_t VantrelPortInputs(uint32_t base, uint32_t asked);
// Exported by the simulated library alone: its refusal is about its own settings, which it
// has named, and no matter of the machine's port access.
int VantrelPortSimulated(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// One byte read from an I/O port, as DlPortReadPortUchar does it.
using TPortRead = uint8_t (*)(uint32_t port);
// One byte written to an I/O port, as DlPortWritePortUchar does it.
using TPortWrite = void (*)(uint32_t port, uint8_t value);
#endif
