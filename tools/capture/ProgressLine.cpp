// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressLine.h"

#include <cstdio>

#include "tools/capture/CaptureSummary.h"

namespace {

double RemainingNs(std::size_t taken, std::size_t requested, double elapsedNs)
{
    return taken == 0 ? 0.0 : elapsedNs * static_cast<double>(requested - taken) / static_cast<double>(taken);
}

}  // namespace

std::string ProgressText(std::size_t taken, std::size_t requested, double elapsedNs)
{
    return std::to_string(taken) + " of " + std::to_string(requested) + " samples, " + DurationText(elapsedNs) +
           " elapsed, " + DurationText(RemainingNs(taken, requested, elapsedNs)) + " remaining";
}

bool ExpectedOverASecond(std::size_t taken, std::size_t requested, std::int32_t interval, double elapsedNs)
{
    constexpr double Second = 1e9;
    const double byIntervals = static_cast<double>(requested) * interval * 1e3;
    return byIntervals > Second || elapsedNs + RemainingNs(taken, requested, elapsedNs) > Second;
}

std::string RecordingProgressText(double elapsedNs, std::uint64_t samples, std::size_t fill, std::size_t capacity,
                                  std::uint64_t bytes)
{
    char text[160];
    std::snprintf(
        text, sizeof text, "%.1f s, %llu samples, %.0f Hz, ring %.0f %% full, %llu bytes written", elapsedNs / 1e9,
        static_cast<unsigned long long>(samples), elapsedNs > 0 ? static_cast<double>(samples) * 1e9 / elapsedNs : 0.0,
        100.0 * static_cast<double>(fill) / static_cast<double>(capacity), static_cast<unsigned long long>(bytes));
    return text;
}
