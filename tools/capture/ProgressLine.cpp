// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressLine.h"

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
