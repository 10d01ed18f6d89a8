// SPDX-License-Identifier: GPL-3.0-or-later
// The real port library's cost per status read, inside the QEMU guest (run by
// bench_real_port, which boots it): by direct I/O beside inb behind a function pointer (what
// a call into a library can reach at best; inline inb is shown beside it for information),
// and through ppdev beside a bare ioctl(PPRSTATUS) loop; the pattern wait's reads per second
// beside the single-bit wait's by direct I/O; all in the same guest, turn about
// (bench/SideBySide.h). Under TCG every port access is emulated, so the figures are
// emulation figures: what they tell is the library's ratio to its floor.

#include <atomic>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/SideBySide.h"
#include "portio/TDLPortIO.h"
#include "sampling/DelayProcs2.h"
#include "sampling/PretriggerRing.h"
#include "sampling/RunLoops.h"
#include "sampling/TriggerPattern.h"
#include "tests/hardware/GuestSupport.h"

namespace {

constexpr int Reads = 200000;
constexpr int Rounds = 7;

volatile std::uint8_t sink;

// Nanoseconds per call of `read`, over one batch of reads.
double NsPerRead(const std::function<std::uint8_t()>& read)
{
    const long long start = NowNs();
    for (int i = 0; i < Reads; ++i)
        sink = read();
    return static_cast<double>(NowNs() - start) / Reads;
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

std::uint8_t InbAt(std::uint32_t port)
{
    return inb(static_cast<unsigned short>(port));
}

// inb behind a pointer the optimiser cannot see through, as a call into the library is.
TPortRead volatile PointerToInb = InbAt;

double InbNsPerRead(bool throughPointer)
{
    if (ioperm(DataRegister, 8, 1) != 0)
        return -1;
    const double ns = throughPointer ? NsPerRead([] { return PointerToInb(StatusRegister); })
                                     : NsPerRead([] { return inb(static_cast<unsigned short>(StatusRegister)); });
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

// The waits for a trigger on the library's reads by direct I/O, each ended after WaitReads
// reads by the counting read that stands in for the port's: the window's single-bit wait
// and the capture's pattern wait that keeps each read and its time in a pre-trigger ring.
// The status lines stand still in the guest, so neither wait's condition is ever met.
constexpr int WaitReads = 200000;
TPortRead libraryRead = nullptr;
int readsLeft = 0;
std::atomic<bool> enoughReads{false};

std::uint8_t CountedRead(std::uint32_t port)
{
    if (--readsLeft == 0)
        enoughReads.store(true, std::memory_order_relaxed);
    return libraryRead(port);
}

double WaitReadsPerSecond(bool pattern)
{
    TDLPortIO port;
    port.DriverPath = GuestProgramDir;
    port.OpenDriver();
    if (!port.ActiveHW())
        return -1;
    libraryRead = port.ReadPortUchar();
    ReadTimerFrequency();  // the pattern wait times each read
    static TPretriggerRing ring(100000);
    readsLeft = WaitReads;
    enoughReads.store(false);
    const std::uint8_t now = libraryRead(StatusRegister);
    const long long start = NowNs();
    if (pattern) {
        const TTriggerPattern eitherEdgeOnBusy{0, 0, 0, 0, 0x80};
        WaitForPattern(CountedRead, StatusRegister, eitherEdgeOnBusy, 0, enoughReads,
                       [](TSample value, std::int64_t tick) { ring.Keep(value, tick); });
    } else {
        WaitForTrigger(CountedRead, StatusRegister, 0x80, (now & 0x80) == 0, enoughReads);
    }
    return WaitReads / (static_cast<double>(NowNs() - start) / 1e9) / 1e6;
}
double PatternWaitReadsPerSecond()
{
    return WaitReadsPerSecond(true);
}
double SingleBitWaitReadsPerSecond()
{
    return WaitReadsPerSecond(false);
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
    const auto report = [&](const TComparison& comparison) {
        if (comparison.Figure.Spread.Min < 0 || comparison.Floor.Spread.Min < 0) {
            std::printf("vantrel-bench: %s could not be measured\n", comparison.Name.c_str());
            ++failed;
            return;
        }
        Report(comparison, "vantrel-bench: ");
    };

    const std::vector<TSpread> direct = Interleave(Rounds, {
                                                               [] { return InChildMeasured(AsRoot, LibraryNsPerRead); },
                                                               [] { return InbNsPerRead(true); },
                                                               [] { return InbNsPerRead(false); },
                                                           });
    const std::vector<TSpread> waits =
        Interleave(Rounds, {
                               [] { return InChildMeasured(AsRoot, PatternWaitReadsPerSecond); },
                               [] { return InChildMeasured(AsRoot, SingleBitWaitReadsPerSecond); },
                           });
    report({"real_port/pattern_wait",
            "M/s",
            {"pattern wait with a pre-trigger ring, direct I/O", waits[0]},
            {"single-bit wait, direct I/O", waits[1]},
            RatioAtLeast(0.95)});
    const TSide pointerToInb{"inb behind a function pointer", direct[1]};
    report({"real_port/direct_io", "ns/read", {"the library by direct I/O", direct[0]}, pointerToInb, InformationOnly});
    report(
        {"real_port/inline_inb", "ns/read", {"inline inb, for information", direct[2]}, pointerToInb, InformationOnly});

    if (!LoadModule("parport") || !LoadModule("parport_pc") || !LoadModule("ppdev") || !WaitForFile(ParportDevice) ||
        chown(ParportDevice, 0, LpGroup) != 0 || chmod(ParportDevice, 0660) != 0) {
        ++failed;
    } else {
        const std::vector<TSpread> ppdev =
            Interleave(Rounds, {
                                   [] { return InChildMeasured(AsLpMember, LibraryNsPerRead); },
                                   BareIoctlNsPerRead,
                               });
        report({"real_port/ppdev",
                "ns/read",
                {"the library through ppdev", ppdev[0]},
                {"a bare ioctl(PPRSTATUS)", ppdev[1]},
                InformationOnly});
    }
    std::printf("vantrel-bench: done, %d failed\n", failed);
    return 0;
}
