#pragma once
// The port component: finds the port library DLPortIO.so, checks that it has all twelve
// entry points, asks it for port access and hands the byte read to the sampling run.
//
// Where the library is looked for, in order:
//   1. DriverPath/DLPortIO.so, when that file exists (an empty or relative DriverPath is
//      skipped; the program sets it to its executable's directory). A file there that is
//      no regular file or does not load fails the open: the search does not go on past a
//      broken library.
//   2. The system's library search by bare name (LD_LIBRARY_PATH, runpath, ld.so.cache,
//      the default directories).
// Never the current directory: the search of step 2 is not made when LD_LIBRARY_PATH
// leads to a current directory holding a DLPortIO.so, and a library it finds there
// anyway is refused (see LibrarySearch.h).

#include <string>

#include "portio/DLPortIO.h"

class TDLPortIO {
public:
    TDLPortIO() = default;
    ~TDLPortIO();  // closes the port when ActiveHW
    TDLPortIO(const TDLPortIO&) = delete;
    TDLPortIO& operator=(const TDLPortIO&) = delete;

    // Directory searched first for DLPortIO.so: the program sets it to its executable's
    // directory before the open. Then the system's library search; never the current directory.
    std::string DriverPath;

    // Loads the library, resolves the twelve entry points and the access routines, and
    // asks for port access. Any failure unloads the library and leaves ActiveHW false.
    // Once ActiveHW is true, a further call does nothing.
    void OpenDriver();

    // True when the library is loaded, all twelve entry points were found and access was granted.
    bool ActiveHW() const { return library_ != nullptr; }

    // The library's byte read; valid while ActiveHW, from any thread.
    TPortRead ReadPortUchar() const { return readPortUchar_; }

private:
    void* library_ = nullptr;  // the dlopen handle, held only while access is granted
    TPortRead readPortUchar_ = nullptr;
    void (*closePort_)() = nullptr;
};
