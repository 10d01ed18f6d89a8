// SPDX-License-Identifier: GPL-3.0-or-later
// The real port library, DLPortIO.so in the program's own folder.
//
// Operations
//   VantrelPortOpen       asks for direct port I/O (ioperm) on 0x378-0x37F, 0x278-0x27F and
//                         0x3BC-0x3BF, and holds all three under the library's lock of
//                         each base and the claim of each one's ppdev device where the kernel
//                         has one (PpdevAccess.h); where ioperm is refused, claims the ppdev
//                         devices (/dev/parportN) whose base address is one of the three,
//                         each under its lock (also where a lock refused direct I/O);
//                         returns nonzero when it holds at least one
//                         block. A refused open holds nothing and says why on standard
//                         error, one line for each way it tried (ioperm, then each
//                         /dev/parportN), or one naming the holder of a port held already.
//   VantrelPortOpenBase   the same for the one block at the base given: the others are not
//                         asked for, locked nor claimed. A lock that refuses direct I/O
//                         sends the open to the ppdev devices as any other refusal does.
//   VantrelPortClose      gives the direct access back, releases and closes the devices,
//                         gives the locks back.
//   VantrelPortPresent    nonzero while every device read through is still the one claimed
//                         (PpdevAccess.h's DeviceStillThere); for the program's main thread,
//                         a few times a second, never from a loop of reads.
//   VantrelPortInputs     which of the base's data and control lines asked for read as
//                         inputs (DLPortIO.h): by direct I/O the control lines, and the data
//                         lines where the test of DirectDataLinesAreInputs (made only when
//                         they are asked for) finds the port bidirectional; through ppdev
//                         never the control lines (the kernel's copy), and the data lines
//                         where the port's modes have TRISTATE.
//   DlPortReadPortUchar   the register's byte; 0xFF for an address outside the held blocks,
//                         for every address before the open and after the close. Through
//                         ppdev the data register reads the lines while the direction is
//                         input, the control register the kernel's copy (PpdevAccess.h).
//   DlPortWritePortUchar  writes the register; dropped outside the held blocks. Through ppdev
//                         a control value's bit 5 goes by PPDATADIR, its low nibble by
//                         PPWCONTROL. Besides the test of the data lines by direct I/O in
//                         VantrelPortInputs, this is the only write the library makes, and
//                         only when called: neither the open, the reads nor the close
//                         writes a register.
//   the wider and buffered forms: composed of the byte read and write (ComposedAccess.cpp).
//
// What is held is set by the open and stays fixed until the close, so reads from a worker
// thread share nothing that changes while they run.

#include <cstdio>
#include <string>
#include <vector>

#include "portio/DLPortIO.h"
#include "portio/real/DirectAccess.h"
#include "portio/real/PpdevAccess.h"

namespace {

THeldBlock held[LptBlockCount];
int heldCount = 0;
bool direct = false;

const THeldBlock* BlockHolding(uint32_t port)
{
    for (int i = 0; i < heldCount; ++i)
        if (port - held[i].Block.Base < held[i].Block.Size)
            return &held[i];
    return nullptr;
}

}  // namespace

extern "C" {

int VantrelPortOpenBase(uint32_t base)
{
    if (heldCount > 0)
        return 1;
    if (base != 0 && !LptBlockAt(base)) {
        std::fprintf(stderr, "DLPortIO.so: 0x%X is none of the LPT bases 0x378, 0x278 and 0x3BC\n", base);
        return 0;
    }
    // Direct I/O first; where the kernel or a lock refuses it, the ppdev devices.
    std::vector<std::string> refusals(1);
    direct = GrantDirectAccess(base, refusals.front());
    if (direct) {
        refusals.clear();
        heldCount = HoldForDirectAccess(held, base, refusals);
        if (heldCount == 0) {
            GiveBackDirectAccess();
            direct = false;
        }
    }
    if (!direct)
        heldCount = ClaimParallelPorts(held, base, refusals);
    if (heldCount == 0)
        for (const std::string& refusal : refusals)
            std::fprintf(stderr, "DLPortIO.so: %s\n", refusal.c_str());
    return heldCount > 0;
}

int VantrelPortOpen(void)
{
    return VantrelPortOpenBase(0);
}

void VantrelPortClose(void)
{
    for (int i = 0; i < heldCount; ++i)
        ReleaseBlock(held[i]);
    if (direct)
        GiveBackDirectAccess();
    heldCount = 0;
    direct = false;
}

uint32_t VantrelPortInputs(uint32_t base, uint32_t asked)
{
    const THeldBlock* block = BlockHolding(base);
    if (block == nullptr || block->Block.Base != base)
        return 0;
    uint32_t inputs = 0;
    if ((asked & VantrelInputsData) != 0) {
        const bool data = block->Direct ? DirectDataLinesAreInputs(base) : DeviceDataLinesAreInputs(*block);
        inputs |= data ? VantrelInputsData : VantrelInputsNotBidirectional;
    }
    if ((asked & VantrelInputsControl) != 0)
        inputs |= block->Direct ? VantrelInputsControl : VantrelInputsKernelCopy;
    return inputs;
}

int VantrelPortPresent(void)
{
    for (int i = 0; i < heldCount; ++i)
        if (!DeviceStillThere(held[i]))
            return 0;
    return heldCount > 0;
}

uint8_t DlPortReadPortUchar(uint32_t port)
{
    const THeldBlock* block = BlockHolding(port);
    if (block == nullptr)
        return 0xFF;
    return block->Direct ? DirectRead(port) : DeviceRead(*block, port - block->Block.Base);
}

void DlPortWritePortUchar(uint32_t port, uint8_t value)
{
    const THeldBlock* block = BlockHolding(port);
    if (block == nullptr)
        return;
    if (block->Direct)
        DirectWrite(port, value);
    else
        DeviceWrite(*block, port - block->Block.Base, value);
}

}  // extern "C"
