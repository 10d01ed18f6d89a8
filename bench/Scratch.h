// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where benchmarks write their files: tmpfs (/dev/shm) when it is there, so that the
// figures are the program's own work and its system calls, not a disk's.

#include <filesystem>

inline std::filesystem::path ScratchBase()
{
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
}
