// SPDX-License-Identifier: GPL-3.0-or-later
// The real port library's cost per status read, inside the QEMU guest (run by
// bench_real_port, which boots it): by direct I/O beside a bare inb loop, and through ppdev
// beside a bare ioctl(PPRSTATUS) loop, all in the same guest. Under TCG every port access is
// emulated, so the figures are emulation figures: what they tell is the library's ratio to
// its floor. Each figure is the best of several batches.

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "portio/TDLPortIO.h"
#include "tests/hardware/GuestSupport.h"

namespace {

constexpr int Reads = 200000;
constexpr int Batches = 5;

volatile std::uint8_t sink;

// Nanoseconds per call of `read`, the best batch.
double NsPerRead(const std::function<std::uint8_t()>& read)
{
    double best = 1e300;
    for (int batch = 0; batch < Batches; ++batch) {
        const long long start = NowNs();
        for (int i = 0; i < Reads; ++i)
            sink = read();
        best = std::min(best, static_cast<double>(NowNs() - start) / Reads);
    }
    return best;
}

void Figure(const char* what, double ns, double floorNs)
{
    std::printf("vantrel-bench: %-34s %9.1f ns/read   %5.2f x the floor\n", what, ns, ns / floorNs);
}

double LibraryNsPerRead()
{
    TDLPortIO port;
    port.DriverPath = GuestProgramDir;
    port.OpenDriver();
    if (!port.ActiveHW())
        return -1;
    const TPortRead read = port.ReadPortUchar();
    return NsPerRead([read] { return read(StatusRegister); });
}

double BareInbNsPerRead()
{
    if (ioperm(DataRegister, 8, 1) != 0)
        return -1;
    const double ns = NsPerRead([] { return inb(static_cast<unsigned short>(StatusRegister)); });
    ioperm(DataRegister, 8, 0);
    return ns;
}

double BareIoctlNsPerRead()
{
    const int device = open(ParportDevice, O_RDWR | O_CLOEXEC);
    if (device < 0 || ioctl(device, PPCLAIM) != 0)
        return -1;
    const double ns = NsPerRead([device] {
        unsigned char status = 0;
        ioctl(device, PPRSTATUS, &status);
        return status;
    });
    ioctl(device, PPRELEASE);
    close(device);
    return ns;
}

// A figure measured in a child of `identity`, handed back through a pipe.
double InChildMeasured(const TIdentity& identity, double (*measure)())
{
    int result[2];
    if (pipe(result) != 0)
        return -1;
    const pid_t child = StartChild(identity, [&] {
        const double ns = measure();
        return write(result[1], &ns, sizeof ns) == sizeof ns ? 0 : 1;
    });
    close(result[1]);
    double ns = -1;
    if (read(result[0], &ns, sizeof ns) != sizeof ns)
        ns = -1;
    close(result[0]);
    WaitForChild(child, 120000);
    return ns;
}

}  // namespace

int main()
{
    int failed = 0;
    const auto report = [&](const char* what, double ns, double floorNs) {
        if (ns < 0 || floorNs < 0) {
            std::printf("vantrel-bench: %s could not be measured\n", what);
            ++failed;
            return;
        }
        Figure(what, ns, floorNs);
    };

    const double inb = BareInbNsPerRead();
    report("floor: bare inb", inb, inb);
    report("library by direct I/O", InChildMeasured(AsRoot, LibraryNsPerRead), inb);

    if (!LoadModule("parport") || !LoadModule("parport_pc") || !LoadModule("ppdev") || !WaitForFile(ParportDevice) ||
        chown(ParportDevice, 0, LpGroup) != 0 || chmod(ParportDevice, 0660) != 0) {
        ++failed;
    } else {
        const double ioctlFloor = BareIoctlNsPerRead();
        report("floor: bare ioctl(PPRSTATUS)", ioctlFloor, ioctlFloor);
        report("library through ppdev", InChildMeasured(AsLpMember, LibraryNsPerRead), ioctlFloor);
    }
    std::printf("vantrel-bench: done, %d failed\n", failed);
    return 0;
}
