#include "LibrarySearch.h"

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

bool IsCurrentDirectory(const std::string& directory)
{
    return SameDirectory(directory.empty() ? "." : directory.c_str(), ".");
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

bool SearchCouldReachCurrentDirectory(const char* searchPath)
{
    if (searchPath == nullptr || *searchPath == '\0' || access(PortLibraryName, F_OK) != 0)
        return false;
    // The dynamic loader ignores an empty LD_LIBRARY_PATH, splits any other at ':' and ';',
    // and reads an empty entry as the current directory.
    std::string_view rest = searchPath;
    for (;;) {
        const auto end = rest.find_first_of(":;");
        if (IsCurrentDirectory(std::string(rest.substr(0, end))))
            return true;
        if (end == std::string_view::npos)
            return false;
        rest.remove_prefix(end + 1);
    }
}

bool LiesInCurrentDirectory(const std::string& file)
{
    return IsCurrentDirectory(DirectoryOf(file));
}
