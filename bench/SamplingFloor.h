// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The floor that sampling figures are set against: per sample, one counter reading and
// one call through a port reader, and nothing else.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "portio/DLPortIO.h"
#include "sampling/DelayProcs2.h"

// Runs `samples` turns of the floor loop through `read` at `port`.
inline void RunSamplingFloor(TPortRead read, std::uint32_t port, std::uint32_t samples)
{
    for (std::uint32_t i = 0; i < samples; ++i) {
        benchmark::DoNotOptimize(read(port));
        benchmark::DoNotOptimize(QueryPerformanceCounter());
    }
}

// A reader whose call cannot be seen through by the optimiser.
inline TPortRead Opaque(TPortRead read)
{
    benchmark::DoNotOptimize(read);
    return read;
}
