// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-export's reading of a dump file, which reads whatever file a user hands it: it
// never crashes, and a text it accepts is written again by the dump writer to the very
// same bytes. A whole dump is some 850 kB, far beyond what a fuzzer makes up, so each input
// is read twice: as a text of its own, and as a whole dump of its first bytes as samples,
// changed at the places and to the bytes that its remaining bytes give.
//
// Input: N, one byte; N samples; then any number of edits, each three bytes of offset
// (little-endian, taken modulo the text's length) and one byte to put there.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dump/BufferDump.h"
#include "dump/DumpReader.h"

namespace {

// Reads `text`; when it is accepted as a dump, the writer must give `text` back.
void ReadAndCompare(std::string_view text)
{
    const TDumpReading reading = ReadDump(text);
    if (const auto* samples = std::get_if<std::vector<std::uint8_t>>(&reading))
        if (DumpText(*samples) != text)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReadAndCompare({reinterpret_cast<const char*>(data), size});
    if (size == 0)
        return 0;

    const std::size_t count = std::min<std::size_t>(data[0], size - 1);
    const std::span<const std::uint8_t> samples(data + 1, count);
    std::string text = DumpText(samples);
    // The writer's own text reads back as its samples, then zeros.
    const TDumpReading own = ReadDump(text);
    const auto* read = std::get_if<std::vector<std::uint8_t>>(&own);
    if (read == nullptr || read->size() != DumpSampleLines || !std::equal(samples.begin(), samples.end(), read->begin()) ||
        std::any_of(read->begin() + static_cast<std::ptrdiff_t>(count), read->end(), [](std::uint8_t s) { return s != 0; }))
        std::abort();
    for (std::size_t edit = 1 + count; edit + 4 <= size; edit += 4) {
        const std::size_t offset = data[edit] | data[edit + 1] << 8 | data[edit + 2] << 16;
        text[offset % text.size()] = static_cast<char>(data[edit + 3]);
    }
    ReadAndCompare(text);
    return 0;
}
