// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the port component looks for its library, and the guards that keep the system's
// library search away from the current directory.

#include <string>
#include <vector>

// The library's file name, in the executable's directory or on the system's search path.
inline constexpr const char* PortLibraryName = "DLPortIO.so";

// The library's path inside `directory`: "/opt/vantrel" gives "/opt/vantrel/DLPortIO.so",
// "/" gives "/DLPortIO.so". Empty when `directory` is empty or relative, since either
// would name a place that depends on the current directory.
std::string PortLibraryIn(const std::string& directory);

// The directory of the running program's file (read from /proc/self/exe); empty when it
// cannot be read.
std::string ExecutableDirectory();

// The system's library search, made here rather than by the loader, so that the decision
// comes before any code of a library runs: a load by bare name would take a library from a
// relative or empty LD_LIBRARY_PATH entry, or from one of the subfolders the loader tries
// in each entry (glibc-hwcaps/x86-64-v2 to -v4, tls, the platform's x86_64 and their
// combinations), and run its constructors before the program could look at its path.
//
// The folders are the loader's own list for this program (dlinfo's RTLD_DI_SERINFO:
// LD_LIBRARY_PATH with $ORIGIN expanded, the program's runpath, the system's folders), each
// with the subfolders the loader tries; ld.so.cache is left out, since ldconfig lists only
// files named lib*. A folder that depends on the current directory (empty, relative, or one
// that resolves to the current directory or a folder below it, by device and inode, however
// it is spelled: /proc/self/cwd/lib, a linked subfolder) is never loaded from: a DLPortIO.so
// in it, or in any folder up to three levels below it, stops the search.
struct TSystemSearch {
    std::string Found;    // the absolute path to load; empty when the search found none
    std::string Planted;  // a library the search reaches through the current directory, when it stopped there
};

// Searches `folders` in order (LoaderSearchFolders() in the program).
TSystemSearch SearchForPortLibrary(const std::vector<std::string>& folders);

// The loader's search folders for the running program, in its order.
std::vector<std::string> LoaderSearchFolders();

// The subfolders the loader tries in each search folder, in its order; "" (the folder
// itself) last.
std::vector<std::string> LoaderSubfolders();

// Why `file` may not be loaded by a program started with privilege (a file capability or a
// set-id bit), whose user could otherwise replace the library it loads: the file and every
// folder up to / must be owned by root and writable by no one else (a folder others may write
// counts only with the sticky bit, as /tmp has it, under which no one else can replace root's
// entries). Empty when it may; else the first part that fails and how.
std::string WhyNotLoadedUnderPrivilege(const std::string& file);
