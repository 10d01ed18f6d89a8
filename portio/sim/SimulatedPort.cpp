// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port library, DLPortIO.so in build/demo: a parallel port of its own behind
// the same entry points as the real library, for trying the program out and for tests.
//
// Operations
//   VantrelPortOpen       reads the settings below; grants access (returns 1) unless one is
//                         wrong, in which case it prints one line on standard error, holds
//                         nothing and returns 0. Starts the waveform's clock and the scripts.
//   VantrelPortOpenBase   the same: the simulated port has no lock to leave out, and the bases
//                         that answer are VANTREL_SIM_BASE's.
//   VantrelPortClose      ends access: every later read gives 0xFF.
//   VantrelPortPresent    nonzero while access is granted, until a script's gone token has
//                         run out: the port went away (every read then gives 0xFF).
//   VantrelPortInputs     for an answering base: the control lines always read as inputs, the
//                         data lines where VANTREL_SIM_MODES has TRISTATE; 0 for any other
//                         base. It writes nothing.
//   VantrelPortSimulated  1: a program tells by it that a refusal is this library's.
//   DlPortReadPortUchar   at an answering base: base + 0 the data register, base + 1 the
//                         status register, base + 2 the control register (below); every
//                         other address, and every address without access, reads 0xFF.
//   DlPortWritePortUchar  base + 0 and base + 2 keep the value (0 at the start); every other
//                         write is dropped.
//   the wider and buffered forms: composed of the byte read and write (ComposedAccess.cpp).
//
// The registers
//   data      the latch, the value last written; while bit 5 of the control register (the
//             direction) is set on a port whose modes have TRISTATE, the lines instead: the
//             data script, else the demo waveform's count without a status script, else
//             0xFF (lines nothing drives float high).
//   status    the status script, else the demo waveform (DemoWaveform.h).
//   control   bits 4-7 as written; bits 0-3 the four control lines, which the port drives
//             open-collector: a line reads the control script's level unless the value
//             written pulls it low (ControlLinesRead below). Without a control script
//             nothing outside drives them, and the register reads back what was written.
//
// Settings, read from the environment at the open
//   VANTREL_SIM_STATUS   a status script file (StatusScript.h): values for a number of reads
//                        or held for a time, and pauses; one script serves the status reads
//                        of every answering base. Unset: the demo waveform.
//   VANTREL_SIM_DATA     a script of the same tokens for the data lines' reads as inputs,
//                        with a clock of its own. Unset: as said above.
//   VANTREL_SIM_CONTROL  a script of the same tokens for the control register's reads, each
//                        value the low nibble as it reads with every line released (bits 4-7
//                        of it unused), with a clock of its own. Unset: nothing drives them.
//   VANTREL_SIM_MODES    the port's modes, as the kernel names them, joined by commas
//                        (PCSPP, TRISTATE, COMPAT, EPP, ECP, DMA). Unset: PCSPP,TRISTATE, a
//                        bidirectional port. Without TRISTATE the direction bit is kept and
//                        read back but the data register always reads the latch.
//   VANTREL_SIM_BASE     0x378, 0x278 or 0x3BC (hex digits in either case): the only base
//                        that answers. Unset: all three answer.
//   VANTREL_SIM_LOG      a file to append the event log to (EventLog.h). Unset: no log.
// In a process started with a set-id bit or a file capability (AT_SECURE) all of them are
// ignored, as if unset, and the open says so on standard error.
//
// With no log, a read makes no system call and takes no lock: the waveform's clock is read
// through the vDSO, and a script's position is a few atomics; only a script's pause sleeps.

#include <strings.h>
#include <sys/auxv.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "portio/DLPortIO.h"
#include "portio/sim/DemoWaveform.h"
#include "portio/sim/EventLog.h"
#include "portio/sim/StatusScript.h"
#include "runtime/MonotonicClock.h"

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

// A register's script, when one is given.
struct TScriptedLines {
    explicit TScriptedLines(const char* setting) : Setting(setting) {}
    const char* Setting;
    bool Scripted = false;
    bool MayGo = false;  // the script has a gone token
    TScriptPlayer Player;
};

TScriptedLines statusLines{"VANTREL_SIM_STATUS"};
TScriptedLines dataLines{"VANTREL_SIM_DATA"};
TScriptedLines controlLines{"VANTREL_SIM_CONTROL"};
TScriptedLines* const scriptedLines[] = {&statusLines, &dataLines, &controlLines};
bool tristate = true;  // the data lines can be inputs
std::int64_t openedAtNs = 0;

constexpr std::uint8_t DirectionBit = 0x20;
// The control register's bits for /STROBE, /AUTOFD and /SELECTIN, which the port inverts: a
// 1 written pulls the line low, and a low line reads 1. INIT (bit 2) is not inverted.
constexpr std::uint8_t InvertedControlLines = 0x0B;
constexpr std::uint8_t InitLine = 0x04;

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

bool LoadScript(TScriptedLines& lines, const char* path)
{
    lines.Scripted = path != nullptr;
    lines.MayGo = false;
    if (!lines.Scripted)
        return true;
    std::vector<TScriptRun> runs;
    std::string problem;
    if (!LoadStatusScript(path, runs, problem)) {
        Refuse(std::string(lines.Setting) + " file " + path + ": " + problem);
        lines.Scripted = false;
        return false;
    }
    lines.MayGo = std::any_of(runs.begin(), runs.end(),
                              [](const TScriptRun& run) { return run.Kind == TScriptRun::TKind::Gone; });
    lines.Player.Start(std::move(runs));
    return true;
}

void ClearScripts()
{
    for (TScriptedLines* lines : scriptedLines)
        lines->Player.Clear();
}

constexpr const char* KnownModes[] = {"PCSPP", "TRISTATE", "COMPAT", "EPP", "ECP", "DMA"};

// Reads the list of modes; false for a list that is empty or names a mode the kernel has not.
bool ChooseModes(const char* setting)
{
    tristate = true;
    if (setting == nullptr)
        return true;
    tristate = false;
    const std::string list = setting;
    for (std::size_t begin = 0; begin <= list.size();) {
        const std::size_t end = std::min(list.find(',', begin), list.size());
        const std::string mode = list.substr(begin, end - begin);
        if (std::find(std::begin(KnownModes), std::end(KnownModes), mode) == std::end(KnownModes)) {
            Refuse("VANTREL_SIM_MODES=" + list + ": \"" + mode +
                   "\" is none of PCSPP, TRISTATE, COMPAT, EPP, ECP, DMA");
            return false;
        }
        tristate = tristate || mode == "TRISTATE";
        begin = end + 1;
    }
    return true;
}

bool StartLog(const char* path)
{
    if (path == nullptr || OpenEventLog(path))
        return true;
    Refuse(std::string("VANTREL_SIM_LOG file ") + path + ": cannot be opened for appending: " + std::strerror(errno));
    return false;
}

constexpr const char* SettingNames[] = {"VANTREL_SIM_STATUS", "VANTREL_SIM_DATA", "VANTREL_SIM_CONTROL",
                                        "VANTREL_SIM_MODES",  "VANTREL_SIM_BASE", "VANTREL_SIM_LOG"};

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

// The control lines' bits as the register reads them: `outside` is what the lines read
// with every one released (the control script's value), `written` what the port drives. A
// line the port pulls low reads low whatever is outside: 1 in an inverted bit written 1,
// 0 in INIT's bit written 0. Every other line reads what is outside.
std::uint8_t ControlLinesRead(std::uint8_t written, std::uint8_t outside)
{
    return static_cast<std::uint8_t>(((written | outside) & InvertedControlLines) | (written & outside & InitLine));
}

std::uint8_t StatusRead()
{
    return statusLines.Scripted ? statusLines.Player.Next() : DemoStatus(MonotonicNs() - openedAtNs);
}

std::uint8_t DataRead(const TSimulatedLpt& lpt)
{
    if (!tristate || (lpt.Control.load(std::memory_order_relaxed) & DirectionBit) == 0)
        return lpt.Data.load(std::memory_order_relaxed);
    if (dataLines.Scripted)
        return dataLines.Player.Next();
    return statusLines.Scripted ? 0xFF : DemoData(MonotonicNs() - openedAtNs);
}

std::uint8_t ControlRead(const TSimulatedLpt& lpt)
{
    const std::uint8_t written = lpt.Control.load(std::memory_order_relaxed);
    if (!controlLines.Scripted)
        return written;
    return static_cast<std::uint8_t>((written & 0xF0) | ControlLinesRead(written, controlLines.Player.Next()));
}

bool Gone(const TScriptedLines& lines)
{
    return lines.MayGo && lines.Player.Gone();
}

// The status script's own gone token is its player's: a status read, the hot one, looks
// only at the other two, and only when they have one.
bool LinesGone()
{
    return Gone(dataLines) || Gone(controlLines);
}

bool PortGone()
{
    return Gone(statusLines) || LinesGone();
}

TSimulatedLpt* GrantedLpt(std::uint32_t port)
{
    return granted.load(std::memory_order_acquire) ? AnsweringLpt(port) : nullptr;
}

std::uint8_t ReadRegister(std::uint32_t port)
{
    const TSimulatedLpt* lpt = GrantedLpt(port);
    if (lpt == nullptr)
        return 0xFF;
    if (port == lpt->Base + 1)
        return LinesGone() ? 0xFF : StatusRead();
    if (PortGone())
        return 0xFF;
    return port == lpt->Base ? DataRead(*lpt) : ControlRead(*lpt);
}

void WriteRegister(std::uint32_t port, std::uint8_t value)
{
    TSimulatedLpt* lpt = GrantedLpt(port);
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
    bool settingsRead = ChooseAnsweringBase(Setting("VANTREL_SIM_BASE")) && ChooseModes(Setting("VANTREL_SIM_MODES"));
    for (TScriptedLines* lines : scriptedLines)
        settingsRead = settingsRead && LoadScript(*lines, Setting(lines->Setting));
    if (!settingsRead || !StartLog(Setting("VANTREL_SIM_LOG"))) {
        ClearScripts();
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

uint32_t VantrelPortInputs(uint32_t base, uint32_t asked)
{
    const TSimulatedLpt* lpt = GrantedLpt(base);
    if (lpt == nullptr || lpt->Base != base)
        return 0;
    const uint32_t data = (asked & VantrelInputsData) == 0 ? 0
                          : tristate                       ? VantrelInputsData
                                                           : VantrelInputsNotBidirectional;
    return data | (asked & VantrelInputsControl);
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
    ClearScripts();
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
