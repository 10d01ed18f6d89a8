// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The kernel's small text files (/proc/PID/comm, /proc/sys/dev/parport/...), read in one go
// at a descriptor above the standard ones.

#include <string>

// The first line of `path`, at most 255 bytes of it; empty when it cannot be read.
std::string FirstLineOf(const std::string& path);
