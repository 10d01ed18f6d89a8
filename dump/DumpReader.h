// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading a dump file back: the samples of a file the window or a command-line program
// wrote. Strict: the text must be exactly what the writer makes for some 65535 samples, so
// that a file it accepts is written again to the same bytes by DumpText.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Where and why a text is not a dump file. Line 1 is the header.
struct TDumpFault {
    std::size_t Line = 0;
    std::string What;
};

// All DumpSampleLines samples of a whole dump file, or its first fault.
using TDumpReading = std::variant<std::vector<std::uint8_t>, TDumpFault>;

TDumpReading ReadDump(std::string_view text);

// "line N: what", as the programs report a fault.
std::string DescribeDumpFault(const TDumpFault& fault);
