// SPDX-License-Identifier: GPL-3.0-or-later
#include "PpdevAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "portio/real/PortLock.h"
#include "portio/real/ProcFile.h"
#include "runtime/StandardDescriptors.h"

namespace {

constexpr const char* ParportDirectory = "/proc/sys/dev/parport";

// The first word of a file under the port's /proc directory; empty when it cannot be read.
std::string FirstWordOf(const std::string& parport, const char* file)
{
    const std::string line = FirstLineOf(std::string(ParportDirectory) + '/' + parport + '/' + file);
    const std::size_t begin = line.find_first_not_of(" \t");
    return begin == std::string::npos ? "" : line.substr(begin, line.find_first_of(" \t", begin) - begin);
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

// A port the kernel knows, by its name under /proc/sys/dev/parport.
struct TKernelPort {
    std::string Name;
    unsigned long Base;
};

std::vector<TKernelPort> KernelPorts()
{
    std::vector<TKernelPort> ports;
    if (DIR* folder = opendir(ParportDirectory)) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.rfind("parport", 0) == 0)
                ports.push_back({name, BaseAddressOf(name)});
        }
        closedir(folder);
    }
    return ports;
}

bool AlreadyHeld(const THeldBlock (&held)[LptBlockCount], int count, const TPortBlock& block)
{
    for (int i = 0; i < count; ++i)
        if (held[i].Block.Base == block.Base)
            return true;
    return false;
}

std::string Hex(unsigned long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

// "/dev/parport0 (0x378)"
std::string DeviceAndBase(const std::string& parport, unsigned long base)
{
    return "/dev/" + parport + " (" + Hex(base) + ")";
}

int OpenDevice(const std::string& device)
{
    return OpenAboveStandardDescriptors(device.c_str(), O_RDWR);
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

// Claims the opened `device` of `parport`, which it takes over; -1, with the reason in
// `refusal`, when it cannot.
int ClaimOpened(int device, const std::string& parport, std::string& refusal)
{
    std::string holder = HolderOf(parport);
    if (holder.empty()) {
        if (Claimed(device, true) >= 0)
            return device;
        // Refused exclusively: someone else is registered on the port. The flag cannot be
        // taken back from a descriptor, so a shared claim needs a fresh one.
        const int exclusiveError = errno;
        holder = HolderOf(parport);
        if (holder.empty()) {
            device = OpenDevice("/dev/" + parport);
            if (device >= 0 && Claimed(device, false) >= 0)
                return device;
            refusal = std::string("claim refused: ") + std::strerror(errno) +
                      " (exclusively: " + std::strerror(exclusiveError) + ")";
            return -1;
        }
    } else {
        close(device);
    }
    refusal = "in use (held by " + holder + ")";
    return -1;
}

// Takes `block` for `held`: the library's lock on its base, then, where `parport` is not
// empty, the claim of that port's device (already opened as `device`, or -1 for none).
// False, with the reason in `refusal` and nothing kept, when either is refused.
bool Take(THeldBlock& held, const TPortBlock& block, const std::string& parport, int device, std::string& refusal)
{
    held = THeldBlock{block};
    held.Lock = LockPortBase(block.Base, refusal);
    if (held.Lock < 0) {
        if (device >= 0)
            close(device);
        return false;
    }
    if (device < 0)
        return true;
    held.Device = ClaimOpened(device, parport, refusal);
    struct stat node {};
    if (held.Device < 0 || fstat(held.Device, &node) != 0) {
        ReleaseBlock(held);
        return false;
    }
    held.DeviceNumber = node.st_rdev;
    std::snprintf(held.Parport, sizeof held.Parport, "%s", parport.c_str());
    return true;
}

// Errors of a device's open that say ppdev cannot serve this program, rather than that
// someone holds the port.
bool DeviceUnavailable(int error)
{
    return error == ENOENT || error == ENODEV || error == ENXIO || error == EACCES || error == EPERM;
}

}  // namespace

int ClaimParallelPorts(THeldBlock (&held)[LptBlockCount], std::uint32_t only, std::vector<std::string>& refusals)
{
    const std::vector<TKernelPort> ports = KernelPorts();
    if (ports.empty())
        refusals.emplace_back("no parallel port found");
    int count = 0;
    bool atTheBase = false;
    for (const TKernelPort& port : ports) {
        const TPortBlock* block = LptBlockAt(port.Base);
        if (block == nullptr) {
            refusals.push_back("/dev/" + port.Name + ": base address differs (" + Hex(port.Base) + ")");
            continue;
        }
        if (!Selected(*block, only) || count == LptBlockCount || AlreadyHeld(held, count, *block))
            continue;
        atTheBase = true;
        const int device = OpenDevice("/dev/" + port.Name);
        std::string refusal = std::strerror(errno);
        if (device >= 0 && Take(held[count], *block, port.Name, device, refusal))
            ++count;
        else
            refusals.push_back(DeviceAndBase(port.Name, port.Base) + ": " + refusal);
    }
    if (only != 0 && !ports.empty() && !atTheBase)
        refusals.push_back("no /dev/parportN at " + Hex(only));
    return count;
}

int HoldForDirectAccess(THeldBlock (&held)[LptBlockCount], std::uint32_t only, std::vector<std::string>& refusals)
{
    const std::vector<TKernelPort> ports = KernelPorts();
    int count = 0;
    for (const TPortBlock& block : LptBlocks) {
        if (!Selected(block, only))
            continue;
        std::string parport;
        for (const TKernelPort& port : ports)
            if (port.Base == block.Base)
                parport = port.Name;
        std::string refusal;
        int device = parport.empty() ? -1 : OpenDevice("/dev/" + parport);
        if (!parport.empty() && device < 0) {
            const int error = errno;
            const std::string holder = HolderOf(parport);
            if (!DeviceUnavailable(error))
                refusal = std::strerror(error);
            else if (!holder.empty())
                refusal = "in use (held by " + holder + ")";
        }
        if (refusal.empty() && Take(held[count], block, parport, device, refusal)) {
            held[count++].Direct = true;
            continue;
        }
        refusals.push_back((parport.empty() ? "port " + Hex(block.Base) : DeviceAndBase(parport, block.Base)) + ": " +
                           refusal);
        while (count > 0)
            ReleaseBlock(held[--count]);
        return 0;
    }
    return count;
}

void ReleaseBlock(THeldBlock& held)
{
    if (held.Device >= 0) {
        ioctl(held.Device, PPRELEASE);
        close(held.Device);
    }
    UnlockPortBase(held.Lock);
    held = THeldBlock{held.Block};
}

bool DeviceStillThere(const THeldBlock& held)
{
    if (held.Direct)
        return true;
    struct stat node {};
    const std::string parport = held.Parport;
    return stat(("/dev/" + parport).c_str(), &node) == 0 && S_ISCHR(node.st_mode) &&
           node.st_rdev == held.DeviceNumber && BaseAddressOf(parport) == held.Block.Base && !HolderOf(parport).empty();
}

std::uint8_t DeviceRead(const THeldBlock& held, std::uint32_t offset)
{
    static constexpr unsigned long Requests[] = {PPRDATA, PPRSTATUS, PPRCONTROL};
    unsigned char value = 0xFF;
    if (offset < 3 && ioctl(held.Device, Requests[offset], &value) != 0)
        value = 0xFF;
    return value;
}

bool DeviceDataLinesAreInputs(const THeldBlock& held)
{
    int modes = 0;
    if (ioctl(held.Device, PPGETMODES, &modes) == 0)
        return (modes & PARPORT_MODE_TRISTATE) != 0;
    const std::string list = FirstLineOf(std::string(ParportDirectory) + '/' + held.Parport + "/modes");
    for (std::size_t begin = 0; begin < list.size();) {
        const std::size_t end = std::min(list.find(',', begin), list.size());
        if (list.compare(begin, end - begin, "TRISTATE") == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

void DeviceWrite(const THeldBlock& held, std::uint32_t offset, std::uint8_t value)
{
    unsigned char byte = value;
    if (offset == 0) {
        ioctl(held.Device, PPWDATA, &byte);
        return;
    }
    if (offset != 2)
        return;
    int input = (value & DirectionBit) != 0 ? 1 : 0;
    ioctl(held.Device, PPDATADIR, &input);
    unsigned char lines = 0;
    byte = value & ControlLineBits;
    if (ioctl(held.Device, PPRCONTROL, &lines) != 0 || (lines & ControlLineBits) != byte)
        ioctl(held.Device, PPWCONTROL, &byte);
}
