// Opens a TDLPortIO with the DriverPath given as the only argument and prints what it got:
// "active <path of the loaded library>" or "inactive". The search-order tests run it in a
// current directory and environment of their choosing.

#include <cstdio>

#include <dlfcn.h>

#include "portio/TDLPortIO.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: portio_probe DRIVER_PATH\n");
        return 2;
    }
    TDLPortIO port;
    port.DriverPath = argv[1];
    port.OpenDriver();
    Dl_info where{};
    if (!port.ActiveHW() || dladdr(reinterpret_cast<void*>(port.ReadPortUchar()), &where) == 0) {
        std::printf("inactive\n");
        return 0;
    }
    std::printf("active %s\n", where.dli_fname);
    return 0;
}
