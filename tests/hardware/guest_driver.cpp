// SPDX-License-Identifier: GPL-3.0-or-later
// The test driver inside the QEMU guest, whose emulated parallel port sits at 0x378. The
// guest's init starts it as root on a fresh boot with nothing loaded; it runs every case
// in order, loading the kernel's parport modules on the way, prints one line a case
// ("vantrel-guest: ok <case>" or "vantrel-guest: FAIL <case>", the reasons indented
// above it) and ends with "vantrel-guest: done, <N> failed". The host reads the lines
// from the serial console.
//
// Started as "guest_driver privileged-child" it is instead the program under test of the
// file-capability case: a copy of itself with cap_sys_rawio+ep, started by an ordinary user.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dump/DumpReader.h"
#include "portio/DLPortIO.h"
#include "portio/TDLPortIO.h"
#include "tests/hardware/GuestSupport.h"
#include "tests/support/FileCapability.h"

namespace {

// The status register as QEMU's port shows it with nothing attached: on a fresh boot, and
// once the control register has been written (the first case's control check does, as
// parport_pc's set-up would): QEMU then sets the status lines anew.
constexpr std::uint8_t FreshStatus = 0xD9;
constexpr std::uint8_t StatusAfterSetUp = 0xD8;

// The control register (base + 2) read back after a write: by direct I/O the register itself
// (QEMU's reads its unused top bits as 1), through ppdev the kernel's stored copy of the four
// control lines.
struct TControlEcho {
    std::uint8_t Written;
    std::uint8_t Read;
};
constexpr TControlEcho DirectControl{0x0B, 0xCB};
constexpr TControlEcho PpdevControl{0xFF, 0x0F};
constexpr std::uint32_t ControlRegister = 0x37A;

int failures = 0;

void Report(const char* name, bool passed)
{
    std::printf("vantrel-guest: %s %s\n", passed ? "ok" : "FAIL", name);
    std::fflush(stdout);
    failures += passed ? 0 : 1;
}

bool Expect(const char* what, unsigned got, unsigned expected)
{
    if (got == expected)
        return true;
    std::printf("  %s: 0x%02X, expected 0x%02X\n", what, got, expected);
    return false;
}

bool ExpectText(const char* what, const std::string& got, const std::string& expected)
{
    if (got == expected)
        return true;
    std::printf("  %s:\n%s  expected:\n%s", what, got.c_str(), expected.c_str());
    return false;
}

std::string Library()
{
    return std::string(GuestProgramDir) + "/DLPortIO.so";
}

// What an open port answers at 0x378: the status, the data register's values read back,
// the control register's echo, and 0xFF where no port lies.
bool PortAnswers(const TDLPortIO& port, std::uint8_t status, TControlEcho control)
{
    if (!port.ActiveHW()) {
        std::printf("  the port did not open\n");
        return false;
    }
    const TPortRead read = port.ReadPortUchar();
    Dl_info loaded{};  // the component hands out the read only: the write comes from the same library
    dladdr(reinterpret_cast<void*>(read), &loaded);
    void* library = dlopen(loaded.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        std::printf("  the port library is not loaded\n");
        return false;
    }
    const auto write = reinterpret_cast<decltype(&DlPortWritePortUchar)>(dlsym(library, "DlPortWritePortUchar"));
    bool passed = Expect("status", read(StatusRegister), status);
    for (const std::uint8_t value : {std::uint8_t{0x55}, std::uint8_t{0xAA}, std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        write(DataRegister, value);
        passed = Expect("data read back", read(DataRegister), value) && passed;
    }
    const std::uint8_t controlBefore = read(ControlRegister);  // put back: the status depends on it
    write(ControlRegister, control.Written);
    passed = Expect("control read back", read(ControlRegister), control.Read) && passed;
    write(ControlRegister, controlBefore);
    passed = Expect("0x279", read(0x279), 0xFF) && passed;
    passed = Expect("0x3BD", read(0x3BD), 0xFF) && passed;
    dlclose(library);
    return passed;
}

bool OpensAndAnswers(std::uint8_t status, TControlEcho control)
{
    TDLPortIO port;
    port.DriverPath = GuestProgramDir;
    port.OpenDriver();
    return PortAnswers(port, status, control);
}

// The open fails, without a crash, and says why.
bool OpenIsRefused()
{
    TDLPortIO port;
    port.DriverPath = GuestProgramDir;
    port.OpenDriver();
    if (port.ActiveHW())
        std::printf("  the port opened\n");
    return !port.ActiveHW();
}

bool RefusedSaying(const std::string& expected)
{
    std::string said;
    const bool refused = InChild(AsUser, OpenIsRefused, &said);
    return ExpectText("standard error", said, expected) && refused;
}

// A copy of `program` with cap_sys_rawio+ep in `folder`, beside a copy of the library.
bool LaidOutWithRawio(const std::string& program, const std::filesystem::path& folder, std::string& copy)
{
    copy = folder / std::filesystem::path(program).filename();
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error);
    std::filesystem::copy_file(Library(), folder / "DLPortIO.so", std::filesystem::copy_options::overwrite_existing, error);
    if (error || chmod(copy.c_str(), 0755) != 0 || !SetFileCapability(copy, CAP_SYS_RAWIO)) {
        std::printf("  cannot lay out %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

// A copy of this program with cap_sys_rawio+ep beside the library, started by GuestUser.
bool FileCapabilityOpens()
{
    std::string copy;
    if (!LaidOutWithRawio(std::filesystem::read_symlink("/proc/self/exe"), "/tmp/rawio", copy))
        return false;
    return InChild(AsUser, [&] {
        execl(copy.c_str(), copy.c_str(), "privileged-child", static_cast<char*>(nullptr));
        std::printf("  cannot start %s: %s\n", copy.c_str(), std::strerror(errno));
        return false;
    });
}

int PrivilegedChild()
{
    TDLPortIO::OpenWhilePrivileged();
    bool passed = Expect("capabilities after the open", static_cast<unsigned>(EffectiveCapabilities()), 0);
    TDLPortIO port;
    port.OpenDriver();
    passed = PortAnswers(port, StatusAfterSetUp, DirectControl) && passed;
    return passed ? 0 : 1;
}

// --- the capture program ---

constexpr int CaptureSamples = 2000;

struct TCaptureCase {
    const char* Name;
    TIdentity Identity;
    bool FileCapability;  // run a copy with cap_sys_rawio+ep, beside the library
    std::vector<std::string> Options;
};

// vantrel-capture at 0x378 into a dump file: it ends with exit code 0, and every sample
// taken is the port's status, every line after them zero.
bool CaptureMatches(const TCaptureCase& capture)
{
    const std::string installed = std::string(GuestProgramDir) + "/vantrel-capture";
    std::string program = installed;
    if (capture.FileCapability && !LaidOutWithRawio(installed, "/tmp/rawio-capture", program))
        return false;
    const std::string output = "/tmp/capture.txt";
    std::filesystem::remove(output);
    std::vector<std::string> arguments = {program, "--port", "0x378", "--samples", std::to_string(CaptureSamples),
                                          "--output", output};
    arguments.insert(arguments.end(), capture.Options.begin(), capture.Options.end());
    const pid_t child = StartChild(capture.Identity, [&] {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::printf("  cannot start %s: %s\n", argv[0], std::strerror(errno));
        return 127;
    });
    if (!Expect("exit code", static_cast<unsigned>(WaitForChild(child, 30000)), 0))
        return false;
    std::ifstream in(output, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const TDumpReading reading = ReadDump(text);
    if (const auto* fault = std::get_if<TDumpFault>(&reading)) {
        std::printf("  %s: %s\n", output.c_str(), DescribeDumpFault(*fault).c_str());
        return false;
    }
    const auto& samples = std::get<std::vector<std::uint8_t>>(reading);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint8_t expected = i < CaptureSamples ? StatusAfterSetUp : 0;
        if (samples[i] != expected) {
            std::printf("  sample %zu: 0x%02X, expected 0x%02X\n", i, samples[i], expected);
            return false;
        }
    }
    return true;
}

// The status after set-up, 0xD8, has /ERROR (bit 3) at 1 and PAPEROUT (bit 5) at 0: both
// triggers hold at once.
const TCaptureCase CaptureCases[] = {
    {"vantrel-capture by direct I/O as root, at once", AsRoot, false, {}},
    {"vantrel-capture by direct I/O as root, on /ERROR at 1", AsRoot, false, {"--trigger", "3", "--level", "1"}},
    {"vantrel-capture by a file capability, on PAPEROUT at 0", AsUser, true, {"--trigger", "5", "--level", "0"}},
    {"vantrel-capture through ppdev, at once", AsLpMember, false, {}},
    {"vantrel-capture through ppdev, on /ERROR at 1", AsLpMember, false, {"--trigger", "3", "--level", "1"}},
};

bool HoldsRawioOnly()
{
    return Expect("capabilities", static_cast<unsigned>(EffectiveCapabilities()), 1u << CAP_SYS_RAWIO) &&
           OpensAndAnswers(StatusAfterSetUp, DirectControl);
}

// --- the busy port ---

constexpr long long HoldNs = 1500000000;  // how long the holder keeps reading

struct THolding {
    long long LongestGapNs = -1;
    long long Reads = 0;
};

// Opens the port through ppdev and reads its status for HoldNs, noting the longest gap
// between two reads; `ready` gets a byte once the port is held, then the THolding.
int HoldAndRead(int ready)
{
    TDLPortIO port;
    port.DriverPath = GuestProgramDir;
    port.OpenDriver();
    if (!port.ActiveHW())
        return 1;
    const TPortRead read = port.ReadPortUchar();
    (void)!write(ready, "R", 1);
    THolding holding;
    const long long start = NowNs();
    long long previous = start;
    for (long long now = start; now - start < HoldNs; now = NowNs()) {
        read(StatusRegister);
        ++holding.Reads;
        holding.LongestGapNs = std::max(holding.LongestGapNs, now - previous);
        previous = now;
    }
    (void)!write(ready, &holding, sizeof holding);
    return 0;
}

// The holder's longest gap between reads, with a second open made while it holds when
// `secondOpen`; -1 when it could not hold the port.
long long LongestGapWhileHolding(bool secondOpen, bool& secondRefusedInTime)
{
    int ready[2];
    int errors[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0)
        return -1;
    const pid_t holder = StartChild(AsLpMember, [&] { return HoldAndRead(ready[1]); });
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) {
        std::printf("  the holder did not open the port\n");
        WaitForChild(holder, 1000);
        return -1;
    }
    if (secondOpen) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long start = NowNs();
        const pid_t second = StartChild(AsLpMember, [] { return OpenIsRefused() ? 0 : 1; }, errors[1]);
        close(errors[1]);
        const int code = WaitForChild(second, 3000);
        const long long tookNs = NowNs() - start;
        const std::string said = ReadAll(errors[0]);
        secondRefusedInTime = code == 0 && tookNs < 1000000000;
        std::printf("  the second open took %lld ms and said:\n%s", tookNs / 1000000, said.c_str());
        if (said.find("DLPortIO.so: /dev/parport0: in use") == std::string::npos) {
            std::printf("  no line saying that /dev/parport0 is in use\n");
            secondRefusedInTime = false;
        }
    } else {
        close(errors[1]);
    }
    close(errors[0]);
    THolding holding;
    const bool reported = read(ready[0], &holding, sizeof holding) == sizeof holding;
    close(ready[0]);
    WaitForChild(holder, 10000);
    if (!reported)
        return -1;
    std::printf("  holder: %lld reads, longest gap %lld us\n", holding.Reads, holding.LongestGapNs / 1000);
    return holding.LongestGapNs;
}

// A second open while a first process holds the port and keeps reading fails within a
// second, and the holder's longest gap between reads grows by no more than emulation noise
// (a second open that waits for the port stalls the holder's reads for as long as it waits).
bool SecondOpenOfABusyPortFailsAtOnce()
{
    constexpr long long NoiseNs = 500000000;
    bool unused = false;
    std::printf("  alone:\n");
    const long long alone = LongestGapWhileHolding(false, unused);
    std::printf("  with a second open:\n");
    bool refusedInTime = false;
    const long long withSecond = LongestGapWhileHolding(true, refusedInTime);
    if (alone < 0 || withSecond < 0)
        return false;
    if (withSecond > alone + NoiseNs)
        std::printf("  the holder's reads stalled\n");
    return refusedInTime && withSecond <= alone + NoiseNs;
}

bool SetUpPortModules()
{
    // A second port at 0x2BC, a base the library does not serve.
    if (!LoadModule("parport") || !LoadModule("parport_pc", "io=0x378,0x2bc irq=none,none") || !LoadModule("ppdev"))
        return false;
    for (const char* device : {"/dev/parport0", "/dev/parport1"}) {
        if (!WaitForFile(device) || chown(device, 0, LpGroup) != 0 || chmod(device, 0660) != 0)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "privileged-child") == 0)
        return PrivilegedChild();

    // Direct port I/O first, on the port as the machine left it.
    Report("direct I/O as root", InChild(AsRoot, [] { return OpensAndAnswers(FreshStatus, DirectControl); }));
    Report("direct I/O holding only CAP_SYS_RAWIO", InChild(AsRawioHolder, HoldsRawioOnly));
    Report("direct I/O by a file capability, given up after the open", FileCapabilityOpens());
    Report("no access and no port: the open says why",
           RefusedSaying("DLPortIO.so: ioperm 0x378-0x37F: Operation not permitted\n"
                         "DLPortIO.so: no parallel port found\n"));

    const bool modules = SetUpPortModules();
    Report("parport, parport_pc and ppdev loaded", modules);
    if (modules) {
        Report("ppdev as a member of lp", InChild(AsLpMember, [] { return OpensAndAnswers(StatusAfterSetUp, PpdevControl); }));
        Report("no access to the ports: the open says why for each",
               RefusedSaying("DLPortIO.so: ioperm 0x378-0x37F: Operation not permitted\n"
                             "DLPortIO.so: /dev/parport0: Permission denied\n"
                             "DLPortIO.so: /dev/parport1: base address differs (0x2BC)\n"));
        Report("a busy port: the second open fails at once, the holder never stalls", SecondOpenOfABusyPortFailsAtOnce());
        for (const TCaptureCase& capture : CaptureCases)
            Report(capture.Name, CaptureMatches(capture));

        // lp registers on every port when loaded without parameters, as Debian loads it.
        const bool lp = LoadModule("lp") && WaitForFile("/proc/sys/dev/parport/parport0/devices/lp");
        Report("lp loaded and registered on parport0", lp);
        if (lp) {
            Report("ppdev with lp registered on the port", InChild(AsLpMember, [] { return OpensAndAnswers(StatusAfterSetUp, PpdevControl); }));
            Report("a busy port with lp registered: the second open fails at once", SecondOpenOfABusyPortFailsAtOnce());
        }
    }
    std::printf("vantrel-guest: done, %d failed\n", failures);
    std::fflush(stdout);
    return 0;
}
