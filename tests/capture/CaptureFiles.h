// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files a capture writes, read back by the tests.

#include <cstdint>
#include <string>
#include <vector>

// The samples of a dump file (the window's buf_data.txt), checking its header, its line
// ends and that each line's five bits agree with its value; fails the test otherwise.
std::vector<std::uint8_t> ReadDump(const std::string& file);

// The sample times file: one number of nanoseconds a line.
std::vector<std::uint64_t> ReadTimes(const std::string& file);

// The whole of a file as it is, byte for byte; empty when it cannot be read.
std::string Contents(const std::string& file);
