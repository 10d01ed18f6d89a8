// SPDX-License-Identifier: GPL-3.0-or-later
// The real port library, DLPortIO.so in the program's own folder.
//
// Operations
//   VantrelPortOpen       asks for direct port I/O (ioperm) on 0x378-0x37F, 0x278-0x27F and
//                         0x3BC-0x3BF; where any is refused, claims the ppdev devices
//                         (/dev/parportN) whose base address is one of the three; returns
//                         nonzero when it holds at least one block. A refused open holds
//                         nothing and says why on standard error, one line for each way it
//                         tried (ioperm, then each /dev/parportN).
//   VantrelPortClose      gives the direct access back, or releases and closes the devices.
//   DlPortReadPortUchar   the register's byte; 0xFF for an address outside the held blocks,
//                         for every address before the open and after the close.
//   DlPortWritePortUchar  writes the register; dropped outside the held blocks.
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

int VantrelPortOpen(void)
{
    if (heldCount > 0)
        return 1;
    std::vector<std::string> refusals(1);
    direct = GrantDirectAccess(refusals.front());
    if (direct) {
        for (int i = 0; i < LptBlockCount; ++i)
            held[i] = THeldBlock{LptBlocks[i]};
        heldCount = LptBlockCount;
    } else {
        heldCount = ClaimParallelPorts(held, refusals);
    }
    if (heldCount == 0)
        for (const std::string& refusal : refusals)
            std::fprintf(stderr, "DLPortIO.so: %s\n", refusal.c_str());
    return heldCount > 0;
}

void VantrelPortClose(void)
{
    if (direct)
        GiveBackDirectAccess();
    else
        for (int i = 0; i < heldCount; ++i)
            ReleaseParallelPort(held[i]);
    heldCount = 0;
    direct = false;
}

uint8_t DlPortReadPortUchar(uint32_t port)
{
    const THeldBlock* block = BlockHolding(port);
    if (block == nullptr)
        return 0xFF;
    return block->Device < 0 ? DirectRead(port) : DeviceRead(*block, port - block->Block.Base);
}

void DlPortWritePortUchar(uint32_t port, uint8_t value)
{
    const THeldBlock* block = BlockHolding(port);
    if (block == nullptr)
        return;
    if (block->Device < 0)
        DirectWrite(port, value);
    else
        DeviceWrite(*block, port - block->Block.Base, value);
}

}  // extern "C"
