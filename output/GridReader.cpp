// SPDX-License-Identifier: GPL-3.0-or-later
#include "GridReader.h"

#include <algorithm>

TGridReader::TGridReader(const TSampleTimes& times, const TSample* samples, std::size_t count, std::uint64_t hz)
    : samples_(samples), reads_(count), walk_(times), grid_(hz, UINT64_MAX)
{
    std::uint64_t lastNs = 0;
    times.ForEachNanoseconds(count, [&lastNs](std::size_t, std::uint64_t ns) { lastNs = ns; });
    count_ = count == 0 ? 0 : GridSampleCount(lastNs, hz);
}

bool TGridReader::TakeNextRead()
{
    // Every grid sample that one read or the end hands out holds the same level.
    const auto run = [this](TSample level) {
        level_ = level;
        ++runLeft_;
    };
    if (taken_ < reads_) {
        grid_.Read(walk_.Next(), samples_[taken_], run);
        ++taken_;
        return true;
    }
    if (ended_)
        return false;
    grid_.End(run);
    ended_ = true;
    return true;
}

std::size_t TGridReader::Read(TSample* into, std::size_t most)
{
    std::size_t filled = 0;
    while (filled < most) {
        if (runLeft_ == 0) {
            if (!TakeNextRead())
                break;
            continue;
        }
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(runLeft_, most - filled));
        std::fill_n(into + filled, part, level_);
        filled += part;
        runLeft_ -= part;
    }
    return filled;
}
