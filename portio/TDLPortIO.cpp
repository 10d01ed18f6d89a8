#include "TDLPortIO.h"

#include <cstdlib>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include "portio/LibrarySearch.h"

namespace {

// Everything a port library must export; one missing fails the open.
constexpr const char* EntryPointNames[] = {
    "DlPortReadPortUchar",        "DlPortReadPortUshort",        "DlPortReadPortUlong",
    "DlPortWritePortUchar",       "DlPortWritePortUshort",       "DlPortWritePortUlong",
    "DlPortReadPortBufferUchar",  "DlPortReadPortBufferUshort",  "DlPortReadPortBufferUlong",
    "DlPortWritePortBufferUchar", "DlPortWritePortBufferUshort", "DlPortWritePortBufferUlong",
    "VantrelPortOpen",            "VantrelPortClose",
};

constexpr int LoadFlags = RTLD_NOW | RTLD_LOCAL;

// The path the loader found the library at; empty, and so taken for the current
// directory, when it cannot tell.
std::string LoadedFrom(void* library)
{
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    return map->l_name;
}

void* LoadFromSystemSearch()
{
    if (SearchCouldReachCurrentDirectory(std::getenv("LD_LIBRARY_PATH")))
        return nullptr;
    void* library = dlopen(PortLibraryName, LoadFlags);
    if (library != nullptr && LiesInCurrentDirectory(LoadedFrom(library))) {
        dlclose(library);
        return nullptr;
    }
    return library;
}

// A file beside the executable that is no regular file (a FIFO would block the loader for
// ever) fails the open like any other broken library.
void* LoadPortLibrary(const std::string& driverPath)
{
    const std::string beside = PortLibraryIn(driverPath);
    struct stat file {};
    if (beside.empty() || stat(beside.c_str(), &file) != 0)
        return LoadFromSystemSearch();
    return S_ISREG(file.st_mode) ? dlopen(beside.c_str(), LoadFlags) : nullptr;
}

bool HasAllEntryPoints(void* library)
{
    for (const char* name : EntryPointNames)
        if (dlsym(library, name) == nullptr)
            return false;
    return true;
}

template <typename Function>
Function EntryPoint(void* library, const char* name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

// A library that refuses holds nothing, so there is nothing to give back.
bool GrantsAccess(void* library)
{
    return EntryPoint<int (*)()>(library, "VantrelPortOpen")() != 0;
}

}  // namespace

TDLPortIO::~TDLPortIO()
{
    if (!ActiveHW())
        return;
    closePort_();
    dlclose(library_);
}

void TDLPortIO::OpenDriver()
{
    if (ActiveHW())
        return;
    void* library = LoadPortLibrary(DriverPath);
    if (library == nullptr)
        return;
    if (!HasAllEntryPoints(library) || !GrantsAccess(library)) {
        dlclose(library);
        return;
    }
    library_ = library;
    readPortUchar_ = EntryPoint<TPortRead>(library, "DlPortReadPortUchar");
    closePort_ = EntryPoint<void (*)()>(library, "VantrelPortClose");
}
