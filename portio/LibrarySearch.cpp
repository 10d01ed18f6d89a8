// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibrarySearch.h"

#include <climits>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "portio/ProcessorLevel.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `directory` is the current directory or a directory below it, by what it resolves
// to (device and inode of it and of each directory above it), whatever its spelling: a name
// through /proc/self/cwd, or a linked subfolder, leads there as well as a relative one. With
// the root as the current directory, only the root itself counts.
bool InCurrentDirectory(const std::string& directory)
{
    struct stat current {};
    struct stat root {};
    if (stat(".", &current) != 0 || stat("/", &root) != 0)
        return false;
    int at = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool inside = false;
    for (bool first = true; at >= 0; first = false) {
        struct stat here {};
        if (fstat(at, &here) != 0)
            break;
        if (SameFile(here, current)) {
            inside = first || !SameFile(current, root);
            break;
        }
        const int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above {};
        const bool top = up < 0 || fstat(up, &above) != 0 || SameFile(above, here);  // the root, or a namespace's
        close(at);
        at = top ? -1 : up;
        if (top && up >= 0)
            close(up);
    }
    if (at >= 0)
        close(at);
    return inside;
}

// Empty and relative directories are read against the current directory, so they count as it.
bool DependsOnCurrentDirectoryAsDirectory(const std::string& directory)
{
    return directory.empty() || directory.front() != '/' || InCurrentDirectory(directory);
}

// A DLPortIO.so in `folder` or in a folder at most `depth` levels below it, symbolic links
// followed as the loader follows them.
std::optional<std::string> LibraryBelow(const std::string& folder, int depth)
{
    const std::string here = folder + '/' + PortLibraryName;
    if (access(here.c_str(), F_OK) == 0)
        return here;
    // Tested after the folder itself was looked at, so depth 0 still checks one folder and depth 3
    // checks it and three levels below.
    if (depth == 0)
        return std::nullopt;
    std::error_code error;
    // Given an error code, a folder that cannot be opened yields an empty range, and the search
    // goes on elsewhere.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code kind;
        // Follows links; an entry whose kind cannot be read counts as no directory. The depth
        // limit also ends a loop of links.
        if (entry.is_directory(kind))
            if (auto found = LibraryBelow(entry.path().string(), depth - 1))
                return found;
    }
    return std::nullopt;
}

std::string DirectoryOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/opt/vantrel/prog" gives "/opt/vantrel"; for "/prog" the part before the slash would be
    // empty, so the root is named outright.
    return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

std::string PortLibraryIn(const std::string& directory)
{
    if (directory.empty() || directory.front() != '/')
        return {};
    return directory.back() == '/' ? directory + PortLibraryName : directory + '/' + PortLibraryName;
}

std::string ExecutableDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating zero, so the string is built from the length, which must be
    // known to be positive before the cast.
    if (length <= 0)
        return {};
    return DirectoryOf(std::string(path, static_cast<std::size_t>(length)));
}

TSystemSearch SearchForPortLibrary(const std::vector<std::string>& folders)
{
    const std::vector<std::string> subfolders = LoaderSubfolders();
    for (const std::string& folder : folders) {
        if (DependsOnCurrentDirectoryAsDirectory(folder)) {
            if (auto planted = LibraryBelow(folder.empty() ? std::string(".") : folder, 3))
                return {{}, *planted};
            continue;
        }
        for (const std::string& subfolder : subfolders) {
            const std::string directory = subfolder.empty() ? folder : folder + '/' + subfolder;
            const std::string library = directory + '/' + PortLibraryName;
            struct stat file {};
            if (stat(library.c_str(), &file) != 0)
                continue;
            if (InCurrentDirectory(directory))
                return {{}, library};
            return {library, {}};
        }
    }
    return {};
}

std::string WhyNotLoadedUnderPrivilege(const std::string& file)
{
    char resolved[PATH_MAX];
    if (realpath(file.c_str(), resolved) == nullptr)
        return file + " cannot be followed";
    for (std::string part = resolved;; part = DirectoryOf(part)) {
        struct stat status {};
        if (lstat(part.c_str(), &status) != 0)
            return part + " cannot be examined";
        if (status.st_uid != 0)
            return part + " is owned by uid " + std::to_string(status.st_uid) + ", not root";
        const bool shared = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
        if ((status.st_mode & S_IWGRP) != 0 && !shared)
            return part + " is writable by its group";
        if ((status.st_mode & S_IWOTH) != 0 && !shared)
            return part + " is writable by every user";
        if (part == "/")
            return {};
    }
}

std::vector<std::string> LoaderSearchFolders()
{
    std::vector<std::string> folders;
    void* self = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0)
        return folders;
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(self, RTLD_DI_SERINFO, info) == 0)
        for (unsigned i = 0; i < info->dls_cnt; ++i)
            folders.emplace_back(info->dls_serpath[i].dls_name);
    dlclose(self);
    return folders;
}

std::vector<std::string> LoaderSubfolders()
{
    std::vector<std::string> subfolders;
    // glibc-hwcaps: the x86-64 levels this processor supports, highest first.
    for (int level = X86_64Level(ReadProcessorFeatures()); level >= 2; --level)
        subfolders.push_back("glibc-hwcaps/x86-64-v" + std::to_string(level));
    // The legacy ones: tls, the platform (AT_PLATFORM) and the x86_64 capability.
    // getauxval hands the platform's string back as an integer.
    const auto* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));  // NOLINT(performance-no-int-to-ptr)
    const std::string p = platform != nullptr ? platform : "x86_64";
    for (const char* tls : {"tls/", ""}) {
        subfolders.push_back(tls + p + "/x86_64");
        subfolders.push_back(tls + p);
        if (p != "x86_64")
            subfolders.push_back(tls + std::string("x86_64"));
        if (*tls != '\0')
            subfolders.emplace_back("tls");
    }
    subfolders.emplace_back("");
    return subfolders;
}
