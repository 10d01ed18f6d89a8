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

bool GrantDirectAccess(std::uint32_t only, std::string& refusal)
{
    // Every block asked for is asked for, so that the refusal names each with the kernel's
    // reason; blocks refused for the same reason share it: "ioperm 0x378-0x37F, 0x278-0x27F
    // and 0x3BC-0x3BF: Operation not permitted".
    TPortBlock asked[LptBlockCount];
    int count = 0;
    for (const TPortBlock& block : LptBlocks)
        if (Selected(block, only))
            asked[count++] = block;
    int errors[LptBlockCount] = {};
    bool granted = count > 0;
    for (int i = 0; i < count; ++i) {
        errors[i] = ioperm(asked[i].Base, asked[i].Size, 1) == 0 ? 0 : errno;
        granted = granted && errors[i] == 0;
    }
    if (granted)
        return true;
    SetPermission(LptBlockCount, 0);
    refusal = "direct I/O (ioperm)";
    for (int i = 0; i < count; ++i) {
        char block[32];
        std::snprintf(block, sizeof block, "0x%X-0x%X", asked[i].Base, asked[i].Base + asked[i].Size - 1);
        const bool lastOfReason = i + 1 == count || errors[i + 1] != errors[i];
        const bool firstOfReason = i == 0 || errors[i - 1] != errors[i];
        refusal += firstOfReason ? " " : (lastOfReason ? " and " : ", ");
        refusal += block;
        if (lastOfReason)
            refusal += std::string(": ") + (errors[i] == 0 ? "granted" : std::strerror(errors[i])) +
                       (i + 1 < count ? ";" : "");
    }
    return false;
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

bool DirectDataLinesAreInputs(std::uint32_t base)
{
    const std::uint8_t control = DirectRead(base + 2);
    const std::uint8_t latch = DirectRead(base);
    DirectWrite(base + 2, static_cast<std::uint8_t>(control | DirectionBit));
    bool echoed = true;
    for (const std::uint8_t pattern : {std::uint8_t{0x55}, std::uint8_t{0xAA}}) {
        DirectWrite(base, pattern);
        echoed = DirectRead(base) == pattern && echoed;
    }
    DirectWrite(base, latch);
    DirectWrite(base + 2, control);
    return !echoed;
}
