// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFiles.h"

#include <charconv>
#include <vector>

#include "output/FileReplacement.h"
#include "sampling/SampleTimes.h"

void WriteSampleTimes(const std::string& path, const TSampleTimes& times, std::size_t taken, bool force)
{
    TFileReplacement file(path, TWriterFiles::One, force);
    constexpr std::size_t Chunk = 1 << 20;
    constexpr std::size_t LongestLine = 21;  // 20 digits and the newline
    std::vector<char> buffer(Chunk + LongestLine);
    std::size_t used = 0;
    times.ForEachNanoseconds(taken, [&](std::size_t, std::uint64_t ns) {
        char* end = std::to_chars(buffer.data() + used, buffer.data() + buffer.size(), ns).ptr;
        *end++ = '\n';
        used = static_cast<std::size_t>(end - buffer.data());
        if (used >= Chunk) {
            file.Write({buffer.data(), used});
            used = 0;
        }
    });
    file.Write({buffer.data(), used});
    file.Commit();
}
