// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/io.h>

#include "portio/real/PortBlocks.h"

namespace {

void SetPermission(int blocks, int turnOn)
{
    for (int i = 0; i < blocks; ++i)
        ioperm(LptBlocks[i].Base, LptBlocks[i].Size, turnOn);
}

}  // namespace

bool GrantDirectAccess(std::string& refusal)
{
    for (int i = 0; i < LptBlockCount; ++i) {
        if (ioperm(LptBlocks[i].Base, LptBlocks[i].Size, 1) != 0) {
            char why[128];
            std::snprintf(why, sizeof why, "ioperm 0x%X-0x%X: %s", LptBlocks[i].Base,
                          LptBlocks[i].Base + LptBlocks[i].Size - 1, std::strerror(errno));
            refusal = why;
            SetPermission(i, 0);
            return false;
        }
    }
    return true;
}

void GiveBackDirectAccess()
{
    SetPermission(LptBlockCount, 0);
}

std::uint8_t DirectRead(std::uint32_t port)
{
    return inb(static_cast<unsigned short>(port));
}

void DirectWrite(std::uint32_t port, std::uint8_t value)
{
    outb(value, static_cast<unsigned short>(port));
}
