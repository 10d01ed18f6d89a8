// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port library, DLPortIO.so in build/demo: a parallel port of its own behind
// the same entry points as the real library, for trying the program out and for tests.
//
// Operations
//   VantrelPortOpen       reads the settings below; grants access (returns 1) unless one is
//                         wrong, in which case it prints one line on standard error, holds
//                         nothing and returns 0. Starts the waveform's clock and the script.
//   VantrelPortOpenBase   the same: the simulated port has no lock to leave out, and the bases
//                         that answer are VANTREL_SIM_BASE's.
//   VantrelPortClose      ends access: every later read gives 0xFF.
//   VantrelPortPresent    nonzero while access is granted, until the script's gone token has
//                         run out: the port went away (every read then gives 0xFF).
//   VantrelPortSimulated  1: a program tells by it that a refusal is this library's.
//   DlPortReadPortUchar   at an answering base: base + 0 the data register, base + 1 the
//                         status register (the script, else the demo waveform), base + 2 the
//                         control register; every other address, and every address without
//                         access, reads 0xFF.
//   DlPortWritePortUchar  base + 0 and base + 2 keep the value and read it back (0 at the
//                         start); every other write is dropped.
//   the wider and buffered forms: composed of the byte read and write (ComposedAccess.cpp).
//
// Settings, read from the environment at the open
//   VANTREL_SIM_STATUS  a status script file (StatusScript.h): values for a number of reads or
//                       held for a time, and pauses; one script serves the status reads of
//                       every answering base. Unset: the demo waveform (DemoWaveform.h).
//   VANTREL_SIM_BASE    0x378, 0x278 or 0x3BC (hex digits in either case): the only base that
//                       answers. Unset: all three answer.
//   VANTREL_SIM_LOG     a file to append the event log to (EventLog.h). Unset: no log.
// In a process started with a set-id bit or a file capability (AT_SECURE) all three are
// ignored, as if unset, and the open says so on standard error.
//
// With no log, a read makes no system call and takes no lock: the waveform's clock is read
// through the vDSO, and the script's position is a few atomics; only a script's pause sleeps.

#include <array>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/auxv.h>

#include "portio/DLPortIO.h"
#include "portio/sim/DemoWaveform.h"
#include "portio/sim/EventLog.h"
#include "runtime/MonotonicClock.h"
#include "portio/sim/StatusScript.h"

namespace {

constexpr const char* MessagePrefix = "DLPortIO.so (simulated port)";

struct TSimulatedLpt {
    const char* Name;
    std::uint32_t Base;
    bool Answers = false;
    std::atomic<std::uint8_t> Data{0};
    std::atomic<std::uint8_t> Control{0};
};

std::array<TSimulatedLpt, 3> lpts = {{{"0x378", 0x378}, {"0x278", 0x278}, {"0x3BC", 0x3BC}}};
std::atomic<bool> granted{false};
bool scripted = false;
TScriptPlayer script;
std::int64_t openedAtNs = 0;

void Refuse(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", MessagePrefix, message.c_str());
}

// Marks the ports that answer; false for a value that names none of them.
bool ChooseAnsweringBase(const char* setting)
{
    for (TSimulatedLpt& lpt : lpts)
        lpt.Answers = setting == nullptr || strcasecmp(setting, lpt.Name) == 0;
    for (const TSimulatedLpt& lpt : lpts)
        if (lpt.Answers)
            return true;
    Refuse(std::string("VANTREL_SIM_BASE=") + setting + ": not 0x378, 0x278 or 0x3BC");
    return false;
}

bool ChooseStatusSource(const char* path)
{
    scripted = path != nullptr;
    if (!scripted)
        return true;
    std::vector<TScriptRun> runs;
    std::string problem;
    if (!LoadStatusScript(path, runs, problem)) {
        Refuse(std::string("VANTREL_SIM_STATUS file ") + path + ": " + problem);
        return false;
    }
    script.Start(std::move(runs));
    return true;
}

bool StartLog(const char* path)
{
    if (path == nullptr || OpenEventLog(path))
        return true;
    Refuse(std::string("VANTREL_SIM_LOG file ") + path + ": cannot be opened for appending: " + std::strerror(errno));
    return false;
}

constexpr const char* SettingNames[] = {"VANTREL_SIM_STATUS", "VANTREL_SIM_BASE", "VANTREL_SIM_LOG"};

// A setting from the environment; none in a process started with a set-id bit or a file
// capability, where the environment is the user's and the files it names would be read or
// appended to with privilege that the user lacks (as the dynamic loader ignores LD_*).
const char* Setting(const char* name)
{
    return getauxval(AT_SECURE) != 0 ? nullptr : std::getenv(name);
}

// Says which settings a privileged process leaves unread.
void SayIgnoredSettings()
{
    if (getauxval(AT_SECURE) == 0)
        return;
    std::string ignored;
    for (const char* name : SettingNames)
        if (std::getenv(name) != nullptr)
            ignored += (ignored.empty() ? "" : ", ") + std::string(name);
    if (!ignored.empty())
        Refuse("started with privilege (a set-id bit or a file capability): " + ignored +
               " ignored; the demo waveform at all three bases, without a log");
}

TSimulatedLpt* AnsweringLpt(std::uint32_t port)
{
    for (TSimulatedLpt& lpt : lpts)
        if (lpt.Answers && port - lpt.Base < 3)
            return &lpt;
    return nullptr;
}

std::uint8_t Status()
{
    return scripted ? script.Next() : DemoStatus(MonotonicNs() - openedAtNs);
}

bool PortGone()
{
    return scripted && script.Gone();
}

std::uint8_t ReadRegister(std::uint32_t port)
{
    TSimulatedLpt* lpt = granted.load(std::memory_order_acquire) ? AnsweringLpt(port) : nullptr;
    if (lpt == nullptr || (port != lpt->Base + 1 && PortGone()))
        return 0xFF;
    switch (port - lpt->Base) {
    case 0: return lpt->Data.load(std::memory_order_relaxed);
    case 1: return Status();
    default: return lpt->Control.load(std::memory_order_relaxed);
    }
}

void WriteRegister(std::uint32_t port, std::uint8_t value)
{
    TSimulatedLpt* lpt = granted.load(std::memory_order_acquire) ? AnsweringLpt(port) : nullptr;
    if (lpt == nullptr)
        return;
    if (port == lpt->Base)
        lpt->Data.store(value, std::memory_order_relaxed);
    else if (port == lpt->Base + 2)
        lpt->Control.store(value, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

int VantrelPortOpen(void)
{
    if (granted.load(std::memory_order_acquire))
        return 1;
    SayIgnoredSettings();
    if (!ChooseAnsweringBase(Setting("VANTREL_SIM_BASE")) || !ChooseStatusSource(Setting("VANTREL_SIM_STATUS")) ||
        !StartLog(Setting("VANTREL_SIM_LOG"))) {
        script.Clear();
        return 0;
    }
    for (TSimulatedLpt& lpt : lpts) {
        lpt.Data.store(0, std::memory_order_relaxed);
        lpt.Control.store(0, std::memory_order_relaxed);
    }
    openedAtNs = MonotonicNs();
    if (EventLogOn())
        LogEvent("OPEN");
    granted.store(true, std::memory_order_release);
    return 1;
}

int VantrelPortOpenBase(uint32_t)
{
    return VantrelPortOpen();
}

int VantrelPortSimulated(void)
{
    return 1;
}

void VantrelPortClose(void)
{
    if (!granted.exchange(false, std::memory_order_acq_rel))
        return;
    if (EventLogOn())
        LogEvent("CLOSE");
    CloseEventLog();
    script.Clear();
}

int VantrelPortPresent(void)
{
    return granted.load(std::memory_order_acquire) && !PortGone() ? 1 : 0;
}

uint8_t DlPortReadPortUchar(uint32_t port)
{
    const std::uint8_t value = ReadRegister(port);
    if (EventLogOn())
        LogAccess('R', port, value);
    return value;
}

void DlPortWritePortUchar(uint32_t port, uint8_t value)
{
    WriteRegister(port, value);
    if (EventLogOn())
        LogAccess('W', port, value);
}

}  // extern "C"
