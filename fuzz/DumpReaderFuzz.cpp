// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-export's reading of a dump file, which reads whatever file a user hands it: it
// never crashes on any text, and a text it accepts is written again by the dump writer to
// the very same bytes. The input is the text, read as given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "dump/BufferDump.h"
#include "dump/DumpReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TDumpReading reading = ReadDump(text);
    if (const auto* samples = std::get_if<std::vector<std::uint8_t>>(&reading))
        if (DumpText(*samples) != text)
            std::abort();
    return 0;
}
