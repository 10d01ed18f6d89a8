// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The programs' one clock, CLOCK_MONOTONIC in nanoseconds read through the vDSO, its sleep,
// and the conversions between a counter's ticks, microseconds and nanoseconds. The sampling
// engine's counter (QueryPerformanceCounter) reads this clock; a test may put a counter of
// another frequency in its place, which is why the conversions take the frequency.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

// Products of a time in ns and a rate in Hz, which overflow 64 bits past 18 s at 1 GHz.
__extension__ typedef unsigned __int128 TWideProduct;

inline constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;

inline std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * NanosecondsPerSecond + now.tv_nsec;
}

// Sleeps until CLOCK_MONOTONIC reads `ns`, through any signal (clock_nanosleep returns its
// error instead of setting errno, which Restarting looks at).
inline void SleepUntilNs(std::int64_t ns)
{
    const timespec until{static_cast<time_t>(ns / NanosecondsPerSecond), static_cast<long>(ns % NanosecondsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// The ticks of an interval of `microseconds` on a counter of `frequency` ticks a second:
// Trunc(microseconds x frequency x 1e-6), formed in long double in that order.
inline std::int64_t MicrosecondsToTicks(std::int32_t microseconds, std::int64_t frequency)
{
    return static_cast<std::int64_t>(static_cast<long double>(microseconds) * static_cast<long double>(frequency) *
                                     0.000001L);
}

// The counter reading at which a delay of `microseconds` that began at `now` ends:
// Trunc(microseconds x frequency x 1e-6 + now), the product and the sum formed in long
// double in that order. The sum's rounding can take one tick off MicrosecondsToTicks.
inline std::int64_t DelayTargetTick(std::int64_t now, std::int32_t microseconds, std::int64_t frequency)
{
    const long double ticks = static_cast<long double>(microseconds) * static_cast<long double>(frequency);
    return static_cast<std::int64_t>(ticks * 0.000001L + static_cast<long double>(now));  // truncates toward zero
}

// `ticks` (not negative) of a counter of `frequency` ticks a second, in ns (truncated); 0
// for a counter without a frequency.
inline std::uint64_t TicksToNanoseconds(std::int64_t ticks, std::int64_t frequency)
{
    if (frequency == NanosecondsPerSecond)  // the programs' counter: ticks are nanoseconds
        return static_cast<std::uint64_t>(ticks);
    if (frequency <= 0)
        return 0;
    return static_cast<std::uint64_t>(static_cast<TWideProduct>(ticks) * NanosecondsPerSecond /
                                      static_cast<TWideProduct>(frequency));
}

// `ticks` of a counter of `frequency` ticks a second in whole microseconds, rounded up.
inline std::int64_t TicksToMicrosecondsUp(std::int64_t ticks, std::int64_t frequency)
{
    return static_cast<std::int64_t>(
        std::ceil(static_cast<long double>(ticks) * 1e6L / static_cast<long double>(frequency)));
}
