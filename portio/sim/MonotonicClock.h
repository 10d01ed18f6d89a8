// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated port's clock: CLOCK_MONOTONIC in nanoseconds, read through the vDSO.

#include <cstdint>
#include <ctime>

inline std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}
