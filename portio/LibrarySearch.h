#pragma once
// Where the port component looks for its library, and the guards that keep the system's
// library search away from the current directory.

#include <string>

// The library's file name, in the executable's directory or on the system's search path.
inline constexpr const char* PortLibraryName = "DLPortIO.so";

// The library's path inside `directory`: "/opt/vantrel" gives "/opt/vantrel/DLPortIO.so",
// "/" gives "/DLPortIO.so". Empty when `directory` is empty or relative, since either
// would name a place that depends on the current directory.
std::string PortLibraryIn(const std::string& directory);

// True when a load by bare name could take the library from the current directory: the
// current directory holds one and `searchPath` (LD_LIBRARY_PATH, may be null) has an entry
// leading there (an empty entry, ".", or any path naming the same directory). Checked
// before loading, so that such a library's code never runs.
bool SearchCouldReachCurrentDirectory(const char* searchPath);

// True when `file` lies in the current directory. Checked after a load by bare name, for
// the ways there the check before loading does not see (a relative runpath, or "$ORIGIN"
// in LD_LIBRARY_PATH when the executable lies in the current directory).
bool LiesInCurrentDirectory(const std::string& file);
