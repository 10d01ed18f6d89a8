// SPDX-License-Identifier: GPL-3.0-or-later
// Opens a TDLPortIO with the DriverPath given as the only argument and prints what it got:
// "active <path of the loaded library>" or "inactive". The search-order tests run it in a
// current directory and environment of their choosing. It starts as the programs do, with
// the open made while privileged, and records its capabilities after the open as "probe"
// (see CapabilityRecord.h).

#include <cstdio>

#include <dlfcn.h>

#include "portio/TDLPortIO.h"
#include "tests/support/CapabilityRecord.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: portio_probe DRIVER_PATH\n");
        return 2;
    }
    TDLPortIO::OpenWhilePrivileged();
    TDLPortIO port;
    port.DriverPath = argv[1];
    port.OpenDriver();
    RecordCapabilities("probe");
    Dl_info where{};
    if (!port.ActiveHW() || dladdr(reinterpret_cast<void*>(port.ReadPortUchar()), &where) == 0) {
        std::printf("inactive\n");
        return 0;
    }
    std::printf("active %s\n", where.dli_fname);
    return 0;
}
