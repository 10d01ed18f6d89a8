#include "DirectAccess.h"

#include <sys/io.h>

#include "portio/real/PortBlocks.h"

namespace {

void SetPermission(int blocks, int turnOn)
{
    for (int i = 0; i < blocks; ++i)
        ioperm(LptBlocks[i].Base, LptBlocks[i].Size, turnOn);
}

}  // namespace

bool GrantDirectAccess()
{
    for (int i = 0; i < LptBlockCount; ++i) {
        if (ioperm(LptBlocks[i].Base, LptBlocks[i].Size, 1) != 0) {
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
