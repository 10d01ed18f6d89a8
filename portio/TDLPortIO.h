// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port component: finds the port library DLPortIO.so, checks that it has all twelve
// entry points, asks it for port access and hands the byte read to the sampling run.
//
// Where the library is looked for, in order:
//   1. DriverPath/DLPortIO.so, when that file exists (an empty or relative DriverPath is
//      skipped; the program sets it to its executable's directory). A file there that is
//      no regular file or does not load fails the open: the search does not go on past a
//      broken library.
//   2. The system's library search, made here over the loader's folders (LD_LIBRARY_PATH,
//      the runpath, the system's folders, each with its glibc-hwcaps and legacy
//      subfolders), and the library found loaded by its absolute path.
// Never the current directory: the search of step 2 stops, before anything is loaded, at a
// DLPortIO.so that a folder depending on the current directory would give (see
// LibrarySearch.h).
//
// The access routines VantrelPortOpen, VantrelPortOpenBase, VantrelPortClose,
// VantrelPortPresent and VantrelPortInputs are optional: a library without VantrelPortOpen
// holds access once it is loaded. A failed open says why on standard error: what the loader
// said, or which library was refused and for what; a library that refuses access says why
// itself.

#include <cstdint>
#include <optional>
#include <string>

#include "portio/DLPortIO.h"

class TDLPortIO {
public:
    TDLPortIO() = default;
    ~TDLPortIO();  // closes the port when ActiveHW
    TDLPortIO(const TDLPortIO&) = delete;
    TDLPortIO& operator=(const TDLPortIO&) = delete;

    // For a program started with more privilege than its user has (a file capability such
    // as cap_sys_rawio+ep, or a set-id bit): opens the port with the library beside the
    // executable, then gives every privilege up for good, so that nothing the user's
    // environment chooses (Qt's plugins, for one) ever runs with it. A program calls it
    // first in main, before any Qt object exists; the first OpenDriver afterwards takes this
    // open over, or its failure, whatever its DriverPath. Where the privilege cannot be
    // given up, the program ends with exit code 1. Does nothing in a program started
    // without privilege. `onlyBase` is as OnlyBase.
    static void OpenWhilePrivileged(std::uint32_t onlyBase = 0);

    // Directory searched first for DLPortIO.so: the program sets it to its executable's
    // directory before the open. Then the system's library search; never the current directory.
    std::string DriverPath;

    // The one block the program reads (0x378, 0x278 or 0x3BC), for a library that can open it
    // alone (VantrelPortOpenBase): the others are then neither held nor a reason to refuse.
    // 0, and for a library without that open: every block.
    std::uint32_t OnlyBase = 0;

    // Loads the library, resolves the twelve entry points and the access routines, and
    // asks for port access. Any failure unloads the library and leaves ActiveHW false.
    // Once ActiveHW is true, a further call does nothing.
    void OpenDriver();

    // True when the library is loaded, all twelve entry points were found and access was granted.
    bool ActiveHW() const { return library_ != nullptr; }

    // True when the last OpenDriver failed because the simulated library refused access: it
    // has said why, and no advice on the machine's port access applies.
    bool RefusedBySimulation() const { return refusedBySimulation_; }

    // The library's byte read; valid while ActiveHW, from any thread.
    TPortRead ReadPortUchar() const { return readPortUchar_; }
    // The library's byte write; valid while ActiveHW. Only TPortInputs writes the port.
    TPortWrite WritePortUchar() const { return writePortUchar_; }

    // What the library says of the groups `asked` beyond the status lines at `base`
    // (VantrelPortInputs' flags, DLPortIO.h); none for a library that cannot say, or when
    // not ActiveHW.
    std::optional<std::uint32_t> InputsAt(std::uint32_t base, std::uint32_t asked) const;

    // Whether the port opened is still there: asks the library (VantrelPortPresent, a few
    // system calls) from the caller's thread, so a program asks a few times a second from
    // outside its loop of reads. A library without the check holds its port for good; false
    // when not ActiveHW.
    bool PortPresent() const;

private:
    void TakeOver(TDLPortIO& other);

    void* library_ = nullptr;  // the dlopen handle, held only while access is granted
    TPortRead readPortUchar_ = nullptr;
    TPortWrite writePortUchar_ = nullptr;
    std::uint32_t (*portInputs_)(std::uint32_t, std::uint32_t) = nullptr;  // null when it cannot say
    void (*closePort_)() = nullptr;   // null when the library has no close of its own
    int (*portPresent_)() = nullptr;  // null when the library has no presence check
    bool refusedBySimulation_ = false;
};
