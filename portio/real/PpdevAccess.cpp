#include "PpdevAccess.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char* ParportDirectory = "/proc/sys/dev/parport";

// The first number of base-addr ("888\t1912"), or 0 when it cannot be read.
unsigned long BaseAddressOf(const std::string& parport)
{
    FILE* file = std::fopen((std::string(ParportDirectory) + '/' + parport + "/base-addr").c_str(), "re");
    if (file == nullptr)
        return 0;
    unsigned long base = 0;
    if (std::fscanf(file, "%lu", &base) != 1)
        base = 0;
    std::fclose(file);
    return base;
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

// Opens and claims /dev/<parport>; -1 when either is refused.
int ClaimDevice(const std::string& parport)
{
    const int device = open(("/dev/" + parport).c_str(), O_RDWR | O_CLOEXEC);
    if (device < 0)
        return -1;
    if (ioctl(device, PPCLAIM) != 0) {
        close(device);
        return -1;
    }
    return device;
}

}  // namespace

int ClaimParallelPorts(THeldBlock (&held)[LptBlockCount])
{
    DIR* ports = opendir(ParportDirectory);
    if (ports == nullptr)
        return 0;
    int count = 0;
    for (const dirent* entry; count < LptBlockCount && (entry = readdir(ports)) != nullptr;) {
        const std::string name = entry->d_name;
        if (name.rfind("parport", 0) != 0)
            continue;
        const TPortBlock* block = LptBlockAt(BaseAddressOf(name));
        if (block == nullptr || AlreadyHeld(held, count, *block))
            continue;
        const int device = ClaimDevice(name);
        if (device >= 0)
            held[count++] = THeldBlock{*block, device};
    }
    closedir(ports);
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
