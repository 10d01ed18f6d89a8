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
// Started as "guest_driver privileged-refused" it is the same in a folder of the user's own,
// whose library must not be loaded.
// Started as "guest_driver read-port FILE" it is a program that the window could start: it
// writes "started" to FILE, reads the status register and writes "read" after it.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/io.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dump/DumpReader.h"
#include "portio/ChildStart.h"
#include "portio/DLPortIO.h"
#include "portio/PortInputs.h"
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
    std::filesystem::copy_file(Library(), folder / "DLPortIO.so", std::filesystem::copy_options::overwrite_existing,
                               error);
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

// The same copy in a folder of GuestUser's own (an install into ~/.local, then setcap): the
// user could replace the library, so under the capability it is not loaded.
bool FileCapabilityInTheUsersFolderLoadsNothing()
{
    const std::filesystem::path folder = "/tmp/users-rawio";
    std::string copy;
    if (!LaidOutWithRawio(std::filesystem::read_symlink("/proc/self/exe"), folder, copy) ||
        chown(folder.c_str(), GuestUser, GuestUser) != 0)
        return false;
    std::string said;
    const bool refused = InChild(
        AsUser,
        [&] {
            execl(copy.c_str(), copy.c_str(), "privileged-refused", static_cast<char*>(nullptr));
            return false;
        },
        &said);
    const std::string expected = "port library: " + (folder / "DLPortIO.so").string() +
                                 ": not loaded under the program's privilege: " + folder.string() +
                                 " is owned by uid 1000, not root (the library and every folder up to / must be "
                                 "root's and writable by no one else)\n";
    return ExpectText("standard error", said, expected) && refused;
}

// The program under test of the case above: its open under the capability fails.
int PrivilegedRefusedChild()
{
    TDLPortIO::OpenWhilePrivileged();
    TDLPortIO port;
    port.OpenDriver();
    return port.ActiveHW() ? 1 : 0;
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

const std::string InstalledCapture = std::string(GuestProgramDir) + "/vantrel-capture";

// Starts `program` with `arguments` as `identity`; its standard error goes to `errorFd`
// (unless -1), or its standard output and error are closed when `closeOutputs`. When
// `go` is not -1 the child waits for it to reach its end before it starts the program, so
// that several start at the same instant.
pid_t StartProgram(const TIdentity& identity, std::vector<std::string> arguments, int errorFd = -1,
                   bool closeOutputs = false, int go = -1)
{
    return StartChild(
        identity,
        [arguments, closeOutputs, go]() mutable {
            char byte = 0;
            if (go >= 0 && read(go, &byte, 1) < 0)
                return 126;
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            if (closeOutputs) {
                close(STDOUT_FILENO);
                close(STDERR_FILENO);
            }
            execv(argv[0], argv.data());
            std::printf("  cannot start %s: %s\n", argv[0], std::strerror(errno));
            return 127;
        },
        errorFd);
}

// A finished program: its exit code and what it said on standard error.
struct TProgramEnd {
    int ExitCode = -1;
    std::string Said;
};

TProgramEnd RunProgram(const TIdentity& identity, const std::vector<std::string>& arguments, int timeOutMs = 30000)
{
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0)
        return {};
    const pid_t child = StartProgram(identity, arguments, errors[1]);
    close(errors[1]);
    TProgramEnd end;
    end.Said = ReadAll(errors[0]);
    close(errors[0]);
    end.ExitCode = WaitForChild(child, timeOutMs);
    return end;
}

// The samples of a dump file; false, said, when it cannot be read.
bool ReadDumpFile(const std::string& path, std::vector<std::uint8_t>& samples)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const TDumpReading reading = ReadDump(text);
    if (const auto* fault = std::get_if<TDumpFault>(&reading)) {
        std::printf("  %s: %s\n", path.c_str(), DescribeDumpFault(*fault).c_str());
        return false;
    }
    samples = std::get<std::vector<std::uint8_t>>(reading);
    return true;
}

// The dump holds `count` samples of `status`, then zeros.
bool DumpHolds(const std::string& path, std::size_t count, std::uint8_t status)
{
    std::vector<std::uint8_t> samples;
    if (!ReadDumpFile(path, samples))
        return false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint8_t expected = i < count ? status : 0;
        if (samples[i] != expected) {
            std::printf("  sample %zu: 0x%02X, expected 0x%02X\n", i, samples[i], expected);
            return false;
        }
    }
    return true;
}

std::vector<std::string> CaptureArguments(const std::string& program, const std::string& output, int samples,
                                          const std::vector<std::string>& options = {})
{
    std::vector<std::string> arguments = {program,    "--port", "0x378", "--samples", std::to_string(samples),
                                          "--output", output};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

// vantrel-capture at 0x378 into a dump file: it ends with exit code 0, every sample taken
// is the port's status, every line after them zero, and its summary says `controlLines`.
// With `closeOutputs` it starts with its standard output and error closed, and says nothing.
bool CaptureMatches(const TCaptureCase& capture, const std::string& controlLines, bool closeOutputs = false)
{
    std::string program = InstalledCapture;
    if (capture.FileCapability && !LaidOutWithRawio(InstalledCapture, "/tmp/rawio-capture", program))
        return false;
    const std::string output = "/tmp/capture.txt";
    std::filesystem::remove(output);
    const std::vector<std::string> arguments = CaptureArguments(program, output, CaptureSamples, capture.Options);
    TProgramEnd end;
    if (closeOutputs)
        end.ExitCode = WaitForChild(StartProgram(capture.Identity, arguments, -1, true), 30000);
    else
        end = RunProgram(capture.Identity, arguments);
    if (!Expect("exit code", static_cast<unsigned>(end.ExitCode), 0)) {
        std::printf("  it said:\n%s", end.Said.c_str());
        return false;
    }
    bool passed = DumpHolds(output, CaptureSamples, StatusAfterSetUp);
    if (!closeOutputs && end.Said.find(controlLines) == std::string::npos) {
        std::printf("  the summary said:\n%s  expected in it: %s\n", end.Said.c_str(), controlLines.c_str());
        passed = false;
    }
    return passed;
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
        const pid_t second = StartChild(
            AsLpMember, [] { return OpenIsRefused() ? 0 : 1; }, errors[1]);
        close(errors[1]);
        const int code = WaitForChild(second, 3000);
        const long long tookNs = NowNs() - start;
        const std::string said = ReadAll(errors[0]);
        secondRefusedInTime = code == 0 && tookNs < 1000000000;
        std::printf("  the second open took %lld ms and said:\n%s", tookNs / 1000000, said.c_str());
        if (said.find("DLPortIO.so: /dev/parport0 (0x378): in use (held by a program calling itself guest_driver") ==
            std::string::npos) {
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

// --- who writes the port: QEMU's trace, marked for the host (qemu_guest.py) ---

constexpr unsigned short MarkPort = 0x2BC;  // the data register of the port the library does not serve
int nextMark = 1;

// For a process that holds the mark port's access already (granted before a fork, which a
// child that gave root up keeps).
void WriteHeldMark(int mark)
{
    outb(0xA5, MarkPort);
    outb(static_cast<unsigned char>(mark), MarkPort);
    outb(0x5A, MarkPort);
}

void WriteMark(int mark)
{
    if (ioperm(MarkPort, 1, 1) != 0) {
        std::printf("  cannot mark the trace: %s\n", std::strerror(errno));
        return;
    }
    WriteHeldMark(mark);
    ioperm(MarkPort, 1, 0);
}

// Asks the host to check that the port's writes from mark `mark` to the next mark are
// `expected` ("none", or offset=value pairs such as "2=1c").
void AskAboutWrites(int mark, const std::string& expected, const std::string& name)
{
    std::printf("vantrel-guest: writes %d %s writes: %s\n", mark, expected.c_str(), name.c_str());
    std::fflush(stdout);
}

void ExpectWrites(const char* expected, const std::string& name)
{
    const int mark = nextMark++;
    AskAboutWrites(mark, expected, name);
    WriteMark(mark);
}

void EndOfExpectedWrites()
{
    WriteMark(0);  // a window the host is not asked about
}

// The kernel's claim through ppdev: parport_pc's default control value, twice; with the
// interrupt's bit where the port has an interrupt line (the PnP port has IRQ 7, the port
// loaded with irq=none has none).
constexpr char ClaimWrites[] = "2=0c,2=0c";
constexpr char ClaimWritesWithInterrupt[] = "2=1c,2=1c";

// The control lines as parport_pc's claim leaves them (0x0C, with or without the interrupt's
// bit): nSelectIn asserted, the others released.
constexpr char ClaimControlLines[] =
    "): nStrobe (pin 1) high, nAutoFd (pin 14) high, nInit (pin 16) high, nSelectIn (pin 17) low\n";

// The summary's words for the control register as it reads now, by direct I/O.
std::string ControlRegisterNow()
{
    if (ioperm(ControlRegister, 1, 1) != 0) {
        std::printf("  cannot read the control register: %s\n", std::strerror(errno));
        return "(the control register)";
    }
    char text[80];
    std::snprintf(text, sizeof text, "control lines before the first sample (register 0x%02X): ", inb(ControlRegister));
    ioperm(ControlRegister, 1, 0);
    return text;
}

// A capture whose writes to the port are `expected`: the kernel's claim's, or none, which
// leaves the control register as it was.
bool CaptureWithWrites(const char* expected, const TCaptureCase& capture, bool closeOutputs = false)
{
    const bool claimed = std::strcmp(expected, "none") != 0;
    const std::string controlLines = claimed ? ClaimControlLines : ControlRegisterNow();
    ExpectWrites(expected, capture.Name);
    const bool matched = CaptureMatches(capture, controlLines, closeOutputs);
    EndOfExpectedWrites();
    return matched;
}

// --- the data and control lines as inputs (TPortInputs) ---

std::string FirstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// What QEMU's port reads at the data register while the direction bit is set: it has no
// lines to read, and gives 0xFF.
constexpr std::uint8_t QemuDataInputs = 0xFF;

// "2=ec" for a write of 0xEC to the control register.
std::string WriteOf(std::uint32_t offset, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x=%02x", offset, value);
    return text;
}

std::string Joined(const std::vector<std::string>& writes)
{
    std::string joined;
    for (const std::string& write : writes)
        joined += (joined.empty() ? "" : ",") + write;
    return joined.empty() ? "none" : joined;
}

// The library's test of the data lines by direct I/O, the control register and the data
// latch found as `control` and `latch`: the direction bit set, two patterns, both put back.
std::vector<std::string> DataLinesTest(std::uint8_t control, std::uint8_t latch)
{
    return {WriteOf(2, control | 0x20u), WriteOf(0, 0x55), WriteOf(0, 0xAA), WriteOf(0, latch), WriteOf(2, control)};
}

std::uint8_t ControlForInputs(std::uint8_t control, TInputGroups groups)
{
    unsigned value = control | (groups.Data ? 0x20u : 0u);
    if (groups.Control)
        value = (value & 0xF0u) | 0x04u;
    return static_cast<std::uint8_t>(value);
}

// Opens the port at 0x378 alone, as vantrel-capture opens it; says so when it cannot.
bool OpenedAt378(TDLPortIO& port)
{
    port.DriverPath = GuestProgramDir;
    port.OnlyBase = DataRegister;
    port.OpenDriver();
    if (!port.ActiveHW())
        std::printf("  the port did not open\n");
    return port.ActiveHW();
}

struct TInputsCase {
    const char* Name;
    TInputGroups Groups;
};

// By direct I/O, in a child as root: VantrelPortInputs' test of the data lines (only when
// they are asked for), the write of the start and the one of the end are all that QEMU's
// trace shows; meanwhile the data register reads QEMU's inputs. A first test alone, its
// writes asked about too, leaves the registers as QEMU reads them back, so that the second
// one's values are known before it runs.
bool DirectInputsWriteExactly(const TInputsCase& inputsCase, int firstMark, int secondMark)
{
    TDLPortIO port;
    if (!OpenedAt378(port))
        return false;
    const TPortRead read = port.ReadPortUchar();
    const TInputGroups groups = inputsCase.Groups;
    const std::uint32_t asked = (groups.Data ? VantrelInputsData : 0) | (groups.Control ? VantrelInputsControl : 0);
    const std::uint8_t latch = read(DataRegister);
    std::uint8_t control = read(ControlRegister);
    WriteMark(firstMark);
    const std::optional<std::uint32_t> inputs = port.InputsAt(DataRegister, asked);
    bool passed = Expect("VantrelPortInputs", inputs.value_or(0xFFFF), asked);
    WriteMark(0);
    AskAboutWrites(firstMark, groups.Data ? Joined(DataLinesTest(control, latch)) : "none",
                   std::string(inputsCase.Name) + ", the library's test alone");

    control = read(ControlRegister);
    std::vector<std::string> expected = groups.Data ? DataLinesTest(control, latch) : std::vector<std::string>{};
    expected.push_back(WriteOf(2, ControlForInputs(control, groups)));
    expected.push_back(WriteOf(2, control));
    WriteMark(secondMark);
    {
        TPortInputs capture(port, DataRegister, groups);
        passed = ExpectText("refusal", capture.Refusal(), "") && passed;
        if (groups.Data)
            passed =
                Expect("the data register with the direction bit set", read(DataRegister), QemuDataInputs) && passed;
        read(StatusRegister);
    }
    WriteMark(0);
    AskAboutWrites(secondMark, Joined(expected), inputsCase.Name);
    return Expect("the data latch after the end", read(DataRegister), latch) && passed;
}

bool DirectInputs(const TInputsCase& inputsCase)
{
    const int first = nextMark++;
    const int second = nextMark++;
    return InChild(AsRoot, [&] { return DirectInputsWriteExactly(inputsCase, first, second); });
}

// Through ppdev, in a child of the lp group that keeps the mark port's access from its
// parent: the port's modes as the kernel found them, the direction by PPDATADIR (a write of
// the kernel's control value with bit 5 set, then without it), and a refusal of the control
// lines that writes nothing. The kernel's claim writes before the first mark.
bool PpdevInputsWriteExactly(int dataMark, int controlMark)
{
    TDLPortIO port;
    if (!OpenedAt378(port))
        return false;
    const TPortRead read = port.ReadPortUchar();
    const std::uint8_t control = read(ControlRegister);  // the kernel's copy
    const std::uint8_t latch = read(DataRegister);
    WriteHeldMark(dataMark);
    bool passed = true;
    {
        TPortInputs capture(port, DataRegister, {true, false});
        passed = ExpectText("refusal", capture.Refusal(), "");
        passed = Expect("the data register with the direction input", read(DataRegister), QemuDataInputs) && passed;
        read(StatusRegister);
    }
    WriteHeldMark(controlMark);
    {
        TPortInputs capture(port, DataRegister, {true, true});
        const std::string expected =
            "the control lines cannot be read at 0x378 through ppdev (/dev/parportN), which gives back the kernel's "
            "copy of the control register, not the pins; direct I/O (as root, or with the capability cap_sys_rawio) "
            "reads them";
        passed = ExpectText("refusal", capture.Refusal() + "\n", expected + "\n") && passed;
    }
    WriteHeldMark(0);
    AskAboutWrites(dataMark, WriteOf(2, control | 0x20u) + "," + WriteOf(2, control),
                   "through ppdev: the data lines' direction by PPDATADIR, and back");
    AskAboutWrites(controlMark, "none", "through ppdev: the control lines refused");
    return Expect("the data latch after the end", read(DataRegister), latch) && passed;
}

bool PpdevInputs()
{
    const std::string modesFound = FirstLine("/proc/sys/dev/parport/parport0/modes");
    const bool modes = modesFound.find("TRISTATE") != std::string::npos;
    if (!modes)
        std::printf("  the kernel did not find QEMU's port bidirectional: %s\n", modesFound.c_str());
    const int dataMark = nextMark++;
    const int controlMark = nextMark++;
    if (ioperm(MarkPort, 1, 1) != 0)
        return false;
    const bool passed = InChild(AsLpMember, [&] { return PpdevInputsWriteExactly(dataMark, controlMark); });
    ioperm(MarkPort, 1, 0);
    return passed && modes;
}

// --- one holder whatever the way in ---

struct TPairing {
    const char* Name;
    TIdentity Holder;
    TIdentity Second;
};

const TPairing DirectAndDirect{"two by direct I/O", AsRoot, AsRoot};
const TPairing DirectThenPpdev{"direct I/O holding, ppdev second", AsRoot, AsLpMember};
const TPairing PpdevThenDirect{"ppdev holding, direct I/O second", AsLpMember, AsRoot};

bool Exists(const std::string& path)
{
    struct stat file {};
    return stat(path.c_str(), &file) == 0;
}

// A refused capture: exit code 1 well before the 5 s limit its run is given (an open that
// waited for the holder would run into it; a program under a sanitizer in an emulated
// machine takes up to a few seconds to start), a line naming the holder, no file.
bool RefusedNaming(const TProgramEnd& end, long long tookNs, const std::string& holder, const std::string& output)
{
    bool passed = Expect("the refused one's exit code", static_cast<unsigned>(end.ExitCode), 1);
    if (end.Said.find("in use (held by " + holder + ")") == std::string::npos) {
        std::printf("  no line naming the holder (%s):\n%s", holder.c_str(), end.Said.c_str());
        passed = false;
    }
    if (tookNs > 4000000000) {
        std::printf("  the refusal took %lld ms\n", tookNs / 1000000);
        passed = false;
    }
    if (Exists(output)) {
        std::printf("  the refused capture wrote %s\n", output.c_str());
        passed = false;
    }
    return passed;
}

// The holder, a child holding the port open until told, and vantrel-capture second.
bool SecondIsRefusedNamingTheHolder(const TPairing& pairing)
{
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
        return false;
    const pid_t holder = StartChild(pairing.Holder, [&] {
        close(release[1]);
        TDLPortIO port;
        port.DriverPath = GuestProgramDir;
        port.OpenDriver();
        if (!port.ActiveHW())
            return 1;
        (void)!write(ready[1], "R", 1);
        char byte = 0;
        (void)!read(release[0], &byte, 1);  // until the end of the pipe
        return 0;
    });
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    bool passed = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!passed) {
        std::printf("  the holder did not open the port\n");
    } else {
        const std::string output = "/tmp/second.txt";
        std::filesystem::remove(output);
        const long long start = NowNs();
        const TProgramEnd second = RunProgram(pairing.Second, CaptureArguments(InstalledCapture, output, 10), 5000);
        passed = RefusedNaming(second, NowNs() - start,
                               "a program calling itself guest_driver, pid " + std::to_string(holder), output);
    }
    close(release[1]);
    return WaitForChild(holder, 5000) == 0 && passed;
}

constexpr int HoldSamples = 50;  // at 20 ms each: a second's hold, longer than a start under TCG

// Two captures started at the same instant, `repetitions` times: each time one holds the
// port and captures, the other is refused at once, naming the first.
bool OneOfTwoStartedAtOnceIsRefused(const TPairing& pairing, int repetitions)
{
    bool passed = true;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        int go[2];
        if (pipe2(go, O_CLOEXEC) != 0)
            return false;
        pid_t child[2];
        std::string output[2];
        std::string said[2];
        int code[2];
        int errors[2][2];
        for (int i = 0; i < 2; ++i) {
            output[i] = "/tmp/at-once-" + std::to_string(i) + ".txt";
            std::filesystem::remove(output[i]);
            if (pipe2(errors[i], O_CLOEXEC) != 0)
                return false;
            child[i] = StartProgram(i == 0 ? pairing.Holder : pairing.Second,
                                    CaptureArguments(InstalledCapture, output[i], HoldSamples, {"--interval", "20000"}),
                                    errors[i][1], false, go[0]);
            close(errors[i][1]);
        }
        const long long start = NowNs();
        (void)!write(go[1], "GG", 2);
        close(go[0]);
        close(go[1]);
        for (int i = 0; i < 2; ++i) {
            said[i] = ReadAll(errors[i][0]);
            close(errors[i][0]);
            code[i] = WaitForChild(child[i], 20000);
        }
        const long long tookNs = NowNs() - start;
        const int refused = code[0] == 1 ? 0 : 1;
        const int held = 1 - refused;
        if (code[held] != 0 || code[refused] != 1) {
            std::printf("  repetition %d: exit codes %d and %d\n%s%s", repetition, code[0], code[1], said[0].c_str(),
                        said[1].c_str());
            passed = false;
            continue;
        }
        // The refusal's time is not measured apart here: the holder's capture bounds it.
        passed = RefusedNaming({code[refused], said[refused]}, 0,
                               "a program calling itself vantrel-capture, pid " + std::to_string(child[held]),
                               output[refused]) &&
                 DumpHolds(output[held], HoldSamples, StatusAfterSetUp) && passed;
        if (repetition == 0)
            std::printf("  first repetition: %lld ms; the refusal said:\n%s", tookNs / 1000000, said[refused].c_str());
    }
    return passed;
}

void ReportPairings(const char* when, std::initializer_list<TPairing> pairings)
{
    for (const TPairing& pairing : pairings) {
        Report((std::string(pairing.Name) + ", " + when + ": the second is refused naming the holder").c_str(),
               SecondIsRefusedNamingTheHolder(pairing));
        Report(
            (std::string(pairing.Name) + ", " + when + ": started at once 10 times, one holds, one is refused").c_str(),
            OneOfTwoStartedAtOnceIsRefused(pairing, 10));
    }
}

// --- vantrel-capture's refusal, in English ---

bool EnglishRefusalNamesTheBlockAndTheLpGroup()
{
    const std::string output = "/tmp/refused.txt";
    const TProgramEnd end = RunProgram(AsUser, {InstalledCapture, "--port", "0x278", "--samples", "10", "-o", output});
    bool passed = Expect("exit code", static_cast<unsigned>(end.ExitCode), 1);
    // The block read alone is asked for: 0x378's device is not tried.
    for (const char* part : {"direct I/O (ioperm) 0x278-0x27F: Operation not permitted", "no /dev/parportN at 0x278",
                             "join the lp group", "modprobe", "--port"}) {
        if (end.Said.find(part) == std::string::npos) {
            std::printf("  no \"%s\" in:\n%s", part, end.Said.c_str());
            passed = false;
        }
    }
    if (end.Said.find("/dev/parport0") != std::string::npos) {
        std::printf("  the device of a base not read was tried:\n%s", end.Said.c_str());
        passed = false;
    }
    return passed;
}

// --- real-time throttling ---

// A time-critical capture of about 2.5 s as root: the kernel's real-time limit (950000 us of
// each second, by default) stops the spinning thread about 50 ms each second, and the summary
// says that this is what the gaps are. The interval is short enough for the delay to spin;
// a long one is slept, and a sleeping thread is never throttled.
bool ThrottlingIsRecognised()
{
    const std::string output = "/tmp/throttled.vcd";
    const TProgramEnd end =
        RunProgram(AsRoot,
                   CaptureArguments(InstalledCapture, output, 250000,
                                    {"--interval", "10", "--time-critical", "--format", "vcd-timed"}),
                   60000);
    const bool said = end.Said.find("real-time throttling: ") != std::string::npos;
    if (!said)
        std::printf("  the summary said:\n%s", end.Said.c_str());
    return Expect("exit code", static_cast<unsigned>(end.ExitCode), 0) && said;
}

// --- a port that goes away ---

bool UnloadModule(const char* name)
{
    if (syscall(SYS_delete_module, name, O_NONBLOCK) != 0) {
        std::printf("  module %s not unloaded: %s\n", name, std::strerror(errno));
        return false;
    }
    return true;
}

bool GiveToLp(const char* device)
{
    return WaitForFile(device) && chown(device, 0, LpGroup) == 0 && chmod(device, 0660) == 0;
}

// The PnP device parport_pc drives at 0x378 ("00:01"), from its resources; empty when none.
std::string PnpDeviceAt378()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pnp/devices", error)) {
        std::ifstream resources(entry.path() / "resources");
        const std::string text((std::istreambuf_iterator<char>(resources)), std::istreambuf_iterator<char>());
        if (text.find("io 0x378-0x37f") != std::string::npos && Exists(entry.path() / "driver"))
            return entry.path().filename();
    }
    std::printf("  no PnP device with parport_pc at 0x378\n");
    return {};
}

bool WriteSysfs(const std::string& file, const std::string& text)
{
    std::ofstream out(file);
    out << text << std::flush;
    if (!out)
        std::printf("  cannot write %s to %s\n", text.c_str(), file.c_str());
    return static_cast<bool>(out);
}

// parport_pc driving the port as a PnP device, so that its driver can be unbound.
bool PortModulesOnPnp()
{
    for (const char* name : {"lp", "ppdev", "parport_pc"})
        UnloadModule(name);
    return LoadModule("parport_pc") && LoadModule("ppdev") && GiveToLp(ParportDevice) && !PnpDeviceAt378().empty();
}

// A ppdev capture of 3 s whose port's driver is unbound after one: it ends within a second
// with exit code 1, saying after which sample, and its file holds exactly those samples;
// or, waiting for a trigger that never comes, it ends so with no file.
bool UnboundDuringCapture(bool waiting)
{
    const std::string device = PnpDeviceAt378();
    if (device.empty())
        return false;
    const std::string output = "/tmp/unbound.txt";
    std::filesystem::remove(output);
    std::vector<std::string> options = {"--interval", "10000"};
    if (waiting)  // /ERROR reads 1
        options.insert(options.end(), {"--trigger", "3", "--level", "0"});
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0)
        return false;
    const pid_t child = StartProgram(AsLpMember, CaptureArguments(InstalledCapture, output, 300, options), errors[1]);
    close(errors[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long long unbound = NowNs();
    bool passed = WriteSysfs("/sys/bus/pnp/drivers/parport_pc/unbind", device);
    const std::string said = ReadAll(errors[0]);
    close(errors[0]);
    const int code = WaitForChild(child, 10000);
    const long long tookNs = NowNs() - unbound;
    std::printf("  ended %lld ms after the unbind, saying:\n%s", tookNs / 1000000, said.c_str());
    passed = Expect("exit code", static_cast<unsigned>(code), 1) && passed;
    if (tookNs > 1000000000) {
        std::printf("  not within a second\n");
        passed = false;
    }
    if (waiting) {
        passed =
            said.find("the port went away during the wait for the trigger; nothing written") != std::string::npos &&
            !Exists(output) && passed;
    } else {
        const auto at = said.find("the port went away after sample ");
        const std::size_t kept = at == std::string::npos ? 0 : std::strtoul(said.c_str() + at + 32, nullptr, 10);
        if (kept == 0 || kept >= 300) {
            std::printf("  no sample count said, or not between 1 and 299\n");
            passed = false;
        }
        passed = DumpHolds(output, kept, StatusAfterSetUp) && passed;
    }
    passed = WriteSysfs("/sys/bus/pnp/drivers/parport_pc/bind", device) && GiveToLp(ParportDevice) && passed;
    return passed;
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

// GuestUser holds the lock of a base: a capture that reads another base by direct I/O is not
// refused; one that reads that base is refused naming the base and the holder (and tries
// ppdev after, which finds no port here).
bool AnotherUsersLockRefusesOnlyItsBase()
{
    bool passed = true;
    for (const bool theBaseRead : {false, true}) {
        const char* base = theBaseRead ? "0x378" : "0x3BC";
        const std::string lock = std::string("/run/lock/vantrel-port-") + base;
        int ready[2];
        int release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
            return false;
        const pid_t holder = StartChild(AsUser, [&] {
            close(release[1]);
            int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW);
            if (fd < 0)
                fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
            if (fd < 0 || flock(fd, LOCK_EX) != 0)
                return 1;
            (void)!write(ready[1], "L", 1);
            char byte = 0;
            (void)!read(release[0], &byte, 1);
            return 0;
        });
        close(ready[1]);
        close(release[0]);
        char byte = 0;
        const bool locked = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        const std::string output = "/tmp/beside-a-lock.txt";
        std::filesystem::remove(output);
        const TProgramEnd end =
            locked ? RunProgram(AsRoot, CaptureArguments(InstalledCapture, output, 10), 10000) : TProgramEnd{};
        close(release[1]);
        WaitForChild(holder, 5000);
        if (!locked) {
            std::printf("  the other user could not lock %s\n", lock.c_str());
            passed = false;
        } else if (!theBaseRead && end.ExitCode != 0) {
            std::printf("  refused by the lock of 0x3BC, which it does not read:\n%s", end.Said.c_str());
            passed = false;
        } else if (theBaseRead) {
            passed =
                RefusedNaming(end, 0, "a program calling itself guest_driver, pid " + std::to_string(holder), output) &&
                passed;
            if (end.Said.find("DLPortIO.so: port 0x378: in use") == std::string::npos) {
                std::printf("  the refusal does not name the base:\n%s", end.Said.c_str());
                passed = false;
            }
        }
    }
    return passed;
}

// The program a started child runs: a read of the port without a grant of its own ends it
// with SIGSEGV before it writes "read".
int ReadPortChild(const char* record)
{
    const int out = open(record, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    (void)!write(out, "started\n", 8);
    const unsigned value = inb(StatusRegister);
    const std::string read = "read " + std::to_string(value) + "\n";
    (void)!write(out, read.data(), read.size());
    close(out);
    return 0;
}

// What a child wrote to `record`, once it stands still (or after two seconds).
std::string ChildRecord(const std::string& record)
{
    std::string said;
    for (int wait = 0; wait < 40; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(record);
        const std::string now{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!now.empty() && now == said)
            break;
        said = now;
    }
    return said;
}

// "Otwórz w PulseView" starts a program from a window that may hold the port by direct I/O:
// a plain fork and exec would pass the ioperm grant on (the first child shows that it does),
// the window's start gives it back.
bool AStartedProgramHasNoPortGrant()
{
    TDLPortIO port;
    port.DriverPath = GuestProgramDir;
    port.OpenDriver();
    if (!port.ActiveHW()) {
        std::printf("  the port did not open\n");
        return false;
    }
    const std::string self = std::string(GuestProgramDir) + "/guest_driver";
    const std::string plain = "/tmp/plain-child.txt";
    const std::string started = "/tmp/started-child.txt";
    const pid_t child = fork();
    if (child == 0) {
        execl(self.c_str(), self.c_str(), "read-port", plain.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    WaitForChild(child, 5000);
    const std::string plainSaid = ChildRecord(plain);
    bool passed = plainSaid.starts_with("started\nread ");
    if (!passed)
        std::printf("  a plain child did not read the port, which proves nothing: %s\n", plainSaid.c_str());
    if (!StartDetachedWithoutPort(self, {"read-port", started})) {
        std::printf("  cannot start the child: %s\n", std::strerror(errno));
        return false;
    }
    const std::string startedSaid = ChildRecord(started);
    if (startedSaid != "started\n") {
        std::printf("  the started child said: %s\n", startedSaid.c_str());
        passed = false;
    }
    return passed;
}

// --- vantrel-capture --channels: the port's writes, in QEMU's trace ---

// A register read now by direct I/O, as root; `fallback` when it cannot be.
std::uint8_t RegisterNow(std::uint32_t address, std::uint8_t fallback)
{
    if (ioperm(address, 1, 1) != 0) {
        std::printf("  cannot read 0x%X: %s\n", address, std::strerror(errno));
        return fallback;
    }
    const std::uint8_t value = inb(static_cast<unsigned short>(address));
    ioperm(address, 1, 0);
    return value;
}

// vantrel-capture at 0x378 recording `channels` as `identity`: it ends with `exitCode` and
// says `said`, and QEMU's trace shows `expected` from its start to its end (the kernel's
// claim first, where it claims the device), in that order.
bool CaptureOfLines(const char* name, const TIdentity& identity, const char* channels, const std::string& expected,
                    unsigned exitCode, const std::string& said)
{
    const std::string output = "/tmp/lines.csv";
    std::filesystem::remove(output);
    ExpectWrites(expected.c_str(), name);
    const TProgramEnd end =
        RunProgram(identity, CaptureArguments(InstalledCapture, output, CaptureSamples, {"--channels", channels}));
    EndOfExpectedWrites();
    bool passed = Expect("exit code", static_cast<unsigned>(end.ExitCode), exitCode);
    if (end.Said.find(said) == std::string::npos) {
        std::printf("  it said:\n%s  expected in it: %s\n", end.Said.c_str(), said.c_str());
        passed = false;
    }
    return Expect("a file written", Exists(output) ? 1 : 0, exitCode == 0 ? 1 : 0) && passed;
}

// By direct I/O without the parport modules: the library's test of the data lines, the
// write of the start (direction set, control lines released) and the one of the end.
bool AllLinesByDirectIo()
{
    const std::uint8_t control = RegisterNow(ControlRegister, 0);
    const std::uint8_t latch = RegisterNow(DataRegister, 0);
    std::vector<std::string> expected = DataLinesTest(control, latch);
    expected.push_back(WriteOf(2, ControlForInputs(control, {true, true})));
    expected.push_back(WriteOf(2, control));
    return CaptureOfLines("vantrel-capture -C all by direct I/O", AsRoot, "all", Joined(expected), 0,
                          std::to_string(CaptureSamples) + " samples in ");
}

// Through ppdev: the kernel's claim, then the direction by PPDATADIR and back; the control
// lines are refused after the claim, and nothing more is written.
bool DataLinesThroughPpdev()
{
    const std::string claimed = "2=0c";
    return CaptureOfLines("vantrel-capture -C data through ppdev", AsLpMember, "data",
                          std::string(ClaimWrites) + ",2=2c," + claimed, 0,
                          std::to_string(CaptureSamples) + " samples in ");
}

bool ControlLinesThroughPpdevRefused()
{
    return CaptureOfLines("vantrel-capture -C control through ppdev", AsLpMember, "control", ClaimWrites, 1,
                          "the control lines cannot be read at 0x378 through ppdev");
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "privileged-child") == 0)
        return PrivilegedChild();
    if (argc == 2 && std::strcmp(argv[1], "privileged-refused") == 0)
        return PrivilegedRefusedChild();
    if (argc == 3 && std::strcmp(argv[1], "read-port") == 0)
        return ReadPortChild(argv[2]);

    // Direct port I/O first, on the port as the machine left it.
    Report("direct I/O as root", InChild(AsRoot, [] { return OpensAndAnswers(FreshStatus, DirectControl); }));
    Report("direct I/O holding only CAP_SYS_RAWIO", InChild(AsRawioHolder, HoldsRawioOnly));
    Report("direct I/O by a file capability, given up after the open", FileCapabilityOpens());
    Report("a file capability in the user's own folder loads no library", FileCapabilityInTheUsersFolderLoadsNothing());
    Report("no access and no port: the open says why",
           RefusedSaying("DLPortIO.so: direct I/O (ioperm) 0x378-0x37F, 0x278-0x27F and 0x3BC-0x3BF: "
                         "Operation not permitted\n"
                         "DLPortIO.so: no parallel port found\n"));
    // Without the parport modules the library's own lock is all that keeps a second out.
    Report("vantrel-capture by direct I/O without the parport modules",
           CaptureWithWrites("none", {"vantrel-capture by direct I/O without the parport modules", AsRoot, false, {}}));
    Report("vantrel-capture by direct I/O without the parport modules, on /ERROR at 1",
           CaptureWithWrites("none", {"vantrel-capture by direct I/O without the parport modules, on /ERROR at 1",
                                      AsRoot,
                                      false,
                                      {"--trigger", "3", "--level", "1"}}));
    ReportPairings("without the parport modules", {DirectAndDirect});
    for (const TInputsCase& inputs : {TInputsCase{"direct I/O: the data and control lines as inputs", {true, true}},
                                      TInputsCase{"direct I/O: the data lines as inputs", {true, false}},
                                      TInputsCase{"direct I/O: the control lines as inputs", {false, true}}})
        Report(inputs.Name, DirectInputs(inputs));
    Report("vantrel-capture -C all by direct I/O: the library's test, the start's write and the end's",
           AllLinesByDirectIo());
    Report("a time-critical capture: real-time throttling recognised in the summary", ThrottlingIsRecognised());
    Report("a program started from one holding the port by direct I/O gets no grant", AStartedProgramHasNoPortGrant());
    Report("another user's lock refuses vantrel-capture only on the base it reads",
           AnotherUsersLockRefusesOnlyItsBase());

    const bool modules = SetUpPortModules();
    Report("parport, parport_pc and ppdev loaded", modules);
    if (modules) {
        Report("ppdev as a member of lp",
               InChild(AsLpMember, [] { return OpensAndAnswers(StatusAfterSetUp, PpdevControl); }));
        Report("no access to the ports: the open says why for each",
               RefusedSaying("DLPortIO.so: direct I/O (ioperm) 0x378-0x37F, 0x278-0x27F and 0x3BC-0x3BF: "
                             "Operation not permitted\n"
                             "DLPortIO.so: /dev/parport0 (0x378): Permission denied\n"
                             "DLPortIO.so: /dev/parport1: base address differs (0x2BC)\n"));
        Report("vantrel-capture refused: in English, naming 0x278 and the lp group",
               EnglishRefusalNamesTheBlockAndTheLpGroup());
        Report("a busy port: the second open fails at once, the holder never stalls",
               SecondOpenOfABusyPortFailsAtOnce());
        Report("through ppdev: the data lines by PPDATADIR, the control lines refused", PpdevInputs());
        Report("vantrel-capture -C data through ppdev: the direction set and put back", DataLinesThroughPpdev());
        Report("vantrel-capture -C control through ppdev: refused, exit 1", ControlLinesThroughPpdevRefused());
        // Direct I/O claims the port's device too, where it may open it: the kernel's claim
        // is then the only write; a file capability alone cannot open it, and writes nothing.
        for (const TCaptureCase& capture : CaptureCases)
            Report(capture.Name, CaptureWithWrites(capture.FileCapability ? "none" : ClaimWrites, capture));
        Report(
            "vantrel-capture through ppdev with standard output and error closed",
            CaptureWithWrites(
                ClaimWrites,
                {"vantrel-capture through ppdev with standard output and error closed", AsLpMember, false, {}}, true));
        ReportPairings("parport modules loaded", {DirectAndDirect, DirectThenPpdev, PpdevThenDirect});

        // lp registers on every port when loaded without parameters, as Debian loads it.
        const bool lp = LoadModule("lp") && WaitForFile("/proc/sys/dev/parport/parport0/devices/lp");
        Report("lp loaded and registered on parport0", lp);
        if (lp) {
            Report("ppdev with lp registered on the port",
                   InChild(AsLpMember, [] { return OpensAndAnswers(StatusAfterSetUp, PpdevControl); }));
            Report("a busy port with lp registered: the second open fails at once", SecondOpenOfABusyPortFailsAtOnce());
            ReportPairings("lp registered", {DirectAndDirect, DirectThenPpdev, PpdevThenDirect});
        }

        const bool pnp = PortModulesOnPnp();
        Report("parport_pc reloaded on the port's PnP device", pnp);
        if (pnp) {
            Report("vantrel-capture through ppdev on a port with an interrupt line",
                   CaptureWithWrites(
                       ClaimWritesWithInterrupt,
                       {"vantrel-capture through ppdev on a port with an interrupt line", AsLpMember, false, {}}));
            Report("the port's driver unbound while sampling: exit 1 within a second, the samples before it written",
                   UnboundDuringCapture(false));
            Report("the port's driver unbound during the trigger's wait: exit 1 within a second, nothing written",
                   UnboundDuringCapture(true));
        }
    }
    std::printf("vantrel-guest: done, %d failed\n", failures);
    std::fflush(stdout);
    return 0;
}
