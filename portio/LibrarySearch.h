// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the port component looks for its library, and the guards that keep the system's
// library search away from the current directory.

#include <optional>
#include <string>

// The library's file name, in the executable's directory or on the system's search path.
inline constexpr const char* PortLibraryName = "DLPortIO.so";

// The library's path inside `directory`: "/opt/vantrel" gives "/opt/vantrel/DLPortIO.so",
// "/" gives "/DLPortIO.so". Empty when `directory` is empty or relative, since either
// would name a place that depends on the current directory.
std::string PortLibraryIn(const std::string& directory);

// The directory of the running program's file (read from /proc/self/exe); empty when it
// cannot be read.
std::string ExecutableDirectory();

// The library a load by bare name could take from a place that depends on the current
// directory: the first entry of `searchPath` (LD_LIBRARY_PATH, may be null) that is empty,
// relative, or names the current directory, and holds a DLPortIO.so ("lib/DLPortIO.so"
// for the entry "lib"). Checked before loading, so that such a library's code never runs.
std::optional<std::string> LibraryReachedThroughCurrentDirectory(const char* searchPath);

// True when the loaded `file` depends on the current directory: a relative path, or one in
// the current directory. Checked after a load by bare name, for the ways there the check
// before loading does not see (a relative runpath, or "$ORIGIN" in LD_LIBRARY_PATH when the
// executable lies in the current directory).
bool DependsOnCurrentDirectory(const std::string& file);
