// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibrarySearch.h"

#include <climits>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SameDirectory(const char* a, const char* b)
{
    struct stat first {};
    struct stat second {};
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Empty and relative directories are read against the current directory, so they count as it.
bool DependsOnCurrentDirectoryAsDirectory(const std::string& directory)
{
    return directory.empty() || directory.front() != '/' || SameDirectory(directory.c_str(), ".");
}

std::string DirectoryOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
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
    if (length <= 0)
        return {};
    return DirectoryOf(std::string(path, static_cast<std::size_t>(length)));
}

std::optional<std::string> LibraryReachedThroughCurrentDirectory(const char* searchPath)
{
    if (searchPath == nullptr || *searchPath == '\0')
        return std::nullopt;
    // The dynamic loader ignores an empty LD_LIBRARY_PATH, splits any other at ':' and ';',
    // and reads an empty entry as the current directory.
    std::string_view rest = searchPath;
    for (;;) {
        const auto end = rest.find_first_of(":;");
        const std::string entry(rest.substr(0, end));
        if (DependsOnCurrentDirectoryAsDirectory(entry)) {
            const std::string library = (entry.empty() ? std::string(".") : entry) + '/' + PortLibraryName;
            if (access(library.c_str(), F_OK) == 0)
                return library;
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

bool DependsOnCurrentDirectory(const std::string& file)
{
    return DependsOnCurrentDirectoryAsDirectory(DirectoryOf(file));
}
