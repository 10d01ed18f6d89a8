// SPDX-License-Identifier: GPL-3.0-or-later
#include "TDLPortIO.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include "portio/LibrarySearch.h"
#include "portio/PortEntryPoints.h"
#include "portio/Privileges.h"

namespace {

constexpr int LoadFlags = RTLD_NOW | RTLD_LOCAL;

void Refuse(const std::string& why)
{
    std::fprintf(stderr, "port library: %s\n", why.c_str());
}

// The loader's reason, which names the file. Under privilege only a library no other user
// could have put there is loaded.
void* LoadOrSayWhy(const char* file)
{
    if (StartedWithPrivilege()) {
        if (const std::string why = WhyNotLoadedUnderPrivilege(file); !why.empty()) {
            Refuse(std::string(file) + ": not loaded under the program's privilege: " + why +
                   " (the library and every folder up to / must be root's and writable by no one else)");
            return nullptr;
        }
    }
    void* library = dlopen(file, LoadFlags);
    if (library == nullptr)
        Refuse(dlerror());
    return library;
}

// The path the loader found the library at.
std::string LoadedFrom(void* library)
{
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    return map->l_name;
}

// The system's search, made before anything is loaded (LibrarySearch.h); the library it
// finds is loaded by its absolute path, so the loader searches nothing itself.
void* LoadFromSystemSearch()
{
    const TSystemSearch search = SearchForPortLibrary(LoaderSearchFolders());
    if (!search.Planted.empty()) {
        Refuse(search.Planted + ": not loaded, the library search reaches it through the current directory");
        return nullptr;
    }
    if (search.Found.empty()) {
        Refuse(std::string(PortLibraryName) + ": not found beside the program nor in the library search's folders");
        return nullptr;
    }
    return LoadOrSayWhy(search.Found.c_str());
}

// A file beside the executable that is no regular file (a FIFO would block the loader for
// ever) fails the open like any other broken library.
void* LoadPortLibrary(const std::string& driverPath)
{
    const std::string beside = PortLibraryIn(driverPath);
    struct stat file {};
    if (beside.empty() || stat(beside.c_str(), &file) != 0)
        return LoadFromSystemSearch();
    if (!S_ISREG(file.st_mode)) {
        Refuse(beside + ": not a regular file");
        return nullptr;
    }
    return LoadOrSayWhy(beside.c_str());
}

// One entry point missing fails the open.
bool HasAllEntryPoints(void* library)
{
    for (const char* name : PortEntryPointNames) {
        if (dlsym(library, name) == nullptr) {
            Refuse(LoadedFrom(library) + ": lacks " + name);
            return false;
        }
    }
    return true;
}

template <typename Function>
Function EntryPoint(void* library, const char* name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

// A library without an open routine holds access once loaded; one that refuses holds
// nothing, so there is nothing to give back. A refusing library says why itself.
bool GrantsAccess(void* library, std::uint32_t onlyBase)
{
    if (const auto openBase = EntryPoint<int (*)(std::uint32_t)>(library, "VantrelPortOpenBase");
        onlyBase != 0 && openBase != nullptr)
        return openBase(onlyBase) != 0;
    const auto open = EntryPoint<int (*)()>(library, "VantrelPortOpen");
    return open == nullptr || open() != 0;
}

// What OpenWhilePrivileged opened, until an OpenDriver takes it over.
bool openedWhilePrivileged = false;

TDLPortIO& PrivilegedOpen()
{
    static TDLPortIO port;
    return port;
}

}  // namespace

TDLPortIO::~TDLPortIO()
{
    if (!ActiveHW())
        return;
    if (closePort_ != nullptr)
        closePort_();
    dlclose(library_);
}

void TDLPortIO::OpenWhilePrivileged(std::uint32_t onlyBase)
{
    if (!StartedWithPrivilege())
        return;
    TDLPortIO& port = PrivilegedOpen();
    port.DriverPath = ExecutableDirectory();
    port.OnlyBase = onlyBase;
    port.OpenDriver();
    openedWhilePrivileged = true;
    if (!GiveUpPrivileges()) {
        std::fprintf(stderr, "cannot give up the privileges the program was started with: %s\n", std::strerror(errno));
        std::_Exit(1);
    }
}

void TDLPortIO::OpenDriver()
{
    if (ActiveHW())
        return;
    if (std::exchange(openedWhilePrivileged, false)) {
        TakeOver(PrivilegedOpen());
        return;
    }
    void* library = LoadPortLibrary(DriverPath);
    if (library == nullptr)
        return;
    if (!HasAllEntryPoints(library)) {
        dlclose(library);
        return;
    }
    if (!GrantsAccess(library, OnlyBase)) {
        refusedBySimulation_ = dlsym(library, "VantrelPortSimulated") != nullptr;
        dlclose(library);
        return;
    }
    library_ = library;
    readPortUchar_ = EntryPoint<TPortRead>(library, "DlPortReadPortUchar");
    writePortUchar_ = EntryPoint<TPortWrite>(library, "DlPortWritePortUchar");
    portInputs_ = EntryPoint<std::uint32_t (*)(std::uint32_t, std::uint32_t)>(library, "VantrelPortInputs");
    closePort_ = EntryPoint<void (*)()>(library, "VantrelPortClose");
    portPresent_ = EntryPoint<int (*)()>(library, "VantrelPortPresent");
}

bool TDLPortIO::PortPresent() const
{
    return ActiveHW() && (portPresent_ == nullptr || portPresent_() != 0);
}

std::optional<std::uint32_t> TDLPortIO::InputsAt(std::uint32_t base, std::uint32_t asked) const
{
    if (!ActiveHW() || portInputs_ == nullptr)
        return std::nullopt;
    return portInputs_(base, asked);
}

void TDLPortIO::TakeOver(TDLPortIO& other)
{
    std::swap(library_, other.library_);
    std::swap(readPortUchar_, other.readPortUchar_);
    std::swap(writePortUchar_, other.writePortUchar_);
    std::swap(portInputs_, other.portInputs_);
    std::swap(closePort_, other.closePort_);
    std::swap(portPresent_, other.portPresent_);
    std::swap(refusedBySimulation_, other.refusedBySimulation_);
}
