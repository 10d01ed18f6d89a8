// SPDX-License-Identifier: GPL-3.0-or-later
#include "PpdevAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char* ParportDirectory = "/proc/sys/dev/parport";

// The first word of a file under the port's /proc directory; empty when it cannot be read.
std::string FirstWordOf(const std::string& parport, const char* file)
{
    FILE* in = std::fopen((std::string(ParportDirectory) + '/' + parport + '/' + file).c_str(), "re");
    if (in == nullptr)
        return {};
    char word[64] = "";
    if (std::fscanf(in, "%63s", word) != 1)
        word[0] = '\0';
    std::fclose(in);
    return word;
}

// The first number of base-addr ("888\t1912"), or 0 when it cannot be read.
unsigned long BaseAddressOf(const std::string& parport)
{
    const std::string base = FirstWordOf(parport, "base-addr");
    return base.empty() ? 0 : std::strtoul(base.c_str(), nullptr, 10);
}

// The name of the device holding the port now; empty when none does.
std::string HolderOf(const std::string& parport)
{
    const std::string active = FirstWordOf(parport, "devices/active");
    return active == "none" ? std::string() : active;
}

const TPortBlock* LptBlockAt(unsigned long base)
{
    for (const TPortBlock& block : LptBlocks)
        if (block.Base == base)
            return &block;
    return nullptr;
}

bool AlreadyHeld(const THeldBlock (&held)[LptBlockCount], int count, const TPortBlock& block)
{
    for (int i = 0; i < count; ++i)
        if (held[i].Block.Base == block.Base)
            return true;
    return false;
}

int OpenDevice(const std::string& device)
{
    return open(device.c_str(), O_RDWR | O_CLOEXEC);
}

// Claims an open device, exclusively when `exclusive`; closes it when the claim fails.
int Claimed(int device, bool exclusive)
{
    if ((exclusive && ioctl(device, PPEXCL) != 0) || ioctl(device, PPCLAIM) != 0) {
        const int error = errno;
        close(device);
        errno = error;
        return -1;
    }
    return device;
}

// Opens and claims /dev/<parport>; -1, with the reason in `refusal`, when it cannot.
int ClaimDevice(const std::string& parport, std::string& refusal)
{
    const std::string path = "/dev/" + parport;
    const auto refuse = [&](const std::string& why) {
        refusal = path + ": " + why;
        return -1;
    };
    const auto inUse = [&](const std::string& holder) { return refuse("in use (held by " + holder + ")"); };

    std::string holder = HolderOf(parport);
    if (!holder.empty())
        return inUse(holder);
    int device = OpenDevice(path);
    if (device < 0)
        return refuse(std::strerror(errno));
    if (Claimed(device, true) >= 0)
        return device;
    // Refused exclusively: someone else is registered on the port. The flag cannot be taken
    // back from a descriptor, so a shared claim needs a fresh one.
    const int exclusiveError = errno;
    holder = HolderOf(parport);
    if (!holder.empty())
        return inUse(holder);
    device = OpenDevice(path);
    if (device < 0)
        return refuse(std::strerror(errno));
    if (Claimed(device, false) >= 0)
        return device;
    return refuse(std::string("claim refused: ") + std::strerror(errno) + " (exclusively: " +
                  std::strerror(exclusiveError) + ")");
}

}  // namespace

int ClaimParallelPorts(THeldBlock (&held)[LptBlockCount], std::vector<std::string>& refusals)
{
    int count = 0;
    bool anyPort = false;
    if (DIR* ports = opendir(ParportDirectory)) {
        for (const dirent* entry; count < LptBlockCount && (entry = readdir(ports)) != nullptr;) {
            const std::string name = entry->d_name;
            if (name.rfind("parport", 0) != 0)
                continue;
            anyPort = true;
            const unsigned long base = BaseAddressOf(name);
            const TPortBlock* block = LptBlockAt(base);
            if (block == nullptr) {
                char why[96];
                std::snprintf(why, sizeof why, "/dev/%s: base address differs (0x%lX)", name.c_str(), base);
                refusals.emplace_back(why);
                continue;
            }
            if (AlreadyHeld(held, count, *block))
                continue;
            std::string refusal;
            const int device = ClaimDevice(name, refusal);
            if (device >= 0)
                held[count++] = THeldBlock{*block, device};
            else
                refusals.push_back(refusal);
        }
        closedir(ports);
    }
    if (!anyPort)
        refusals.emplace_back("no parallel port found");
    return count;
}

void ReleaseParallelPort(const THeldBlock& held)
{
    ioctl(held.Device, PPRELEASE);
    close(held.Device);
}

std::uint8_t DeviceRead(const THeldBlock& held, std::uint32_t offset)
{
    static constexpr unsigned long Requests[] = {PPRDATA, PPRSTATUS, PPRCONTROL};
    unsigned char value = 0xFF;
    if (offset < 3 && ioctl(held.Device, Requests[offset], &value) != 0)
        value = 0xFF;
    return value;
}

void DeviceWrite(const THeldBlock& held, std::uint32_t offset, std::uint8_t value)
{
    unsigned char byte = value;
    if (offset == 0)
        ioctl(held.Device, PPWDATA, &byte);
    else if (offset == 2)
        ioctl(held.Device, PPWCONTROL, &byte);
}
