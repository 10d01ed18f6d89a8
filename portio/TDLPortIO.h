#pragma once
// The port component: finds the port library DLPortIO.so, checks that it has all twelve
// entry points, asks it for port access and hands the byte read to the sampling run.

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

    // Loads the library, resolves the twelve entry points and asks for port access.
    // Any failure undoes what was done and leaves ActiveHW false.
    void OpenDriver();

    // True when the library is loaded, all twelve entry points were found and access was granted.
    bool ActiveHW() const;

    // The library's byte read; valid while ActiveHW.
    TPortRead ReadPortUchar() const;

private:
    // (implementation state)
};
