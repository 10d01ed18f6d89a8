// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every part of the program shares about samples: the status byte, the one sample
// buffer, the selected port, the run modes and the parameters of a run.

#include <cstddef>
#include <cstdint>

// One sample is the LPT status register's byte exactly as read. Bits 3 to 7 carry the
// printer lines (FirstStatusBit, StatusLineNames); bits 0 to 2 are kept but never shown or
// written out on their own.
#include "sampling/SampleLines.h"

// Chart series s shows status bit s + 3.
constexpr int ChartSeriesBit(int series)
{
    return series + FirstStatusBit;
}
inline constexpr int ChartPointLimit = 999;

// The samples of the last run. Indices 0 to 65534 are used; index 65535 is never read or
// written. Zero when the process starts; a run clears what lies beyond its sample count.
inline constexpr std::size_t SampleBufferSize = 65536;
inline constexpr std::uint16_t MaxSampleCount = 65535;
extern std::uint8_t SampleBuffer[SampleBufferSize];

// Base I/O address of the selected parallel port; the status register is at PortBase + 1.
inline constexpr std::uint16_t LptBase378 = 0x378;
inline constexpr std::uint16_t LptBase278 = 0x278;
inline constexpr std::uint16_t LptBase3BC = 0x3BC;
extern std::uint16_t PortBase;  // LptBase278 at start

enum TRunMode : std::uint8_t {
    rmWaitLow = 0,    // wait until the trigger bit reads 0, then sample
    rmWaitHigh = 1,   // wait until the trigger bit reads 1, then sample
    rmImmediate = 2,  // sample at once
};

// What a run needs, fixed on the window's thread when the run is started.
struct TRunParams {
    std::int32_t Interval = 0;        // microseconds between samples, 0 to 50000000
    std::uint16_t SampleCount = 1;    // N, 1 to 65535
    int TriggerBit = FirstStatusBit;  // 3 to 7
    std::uint16_t PortBase = LptBase278;
};

inline constexpr std::int32_t MaxInterval = 50000000;

// The sample count a run starts with, before the operator changes it.
inline constexpr std::uint16_t StartSampleCount = 500;

constexpr std::uint8_t TriggerMask(int triggerBit)
{
    return static_cast<std::uint8_t>(1u << triggerBit);
}

// I/O address of the status register of the port at `base`, as the port library takes it.
constexpr std::uint32_t StatusRegister(std::uint16_t base)
{
    return static_cast<std::uint16_t>(base + 1);
}
// I/O address of its control register, which drives four of the port's output lines.
constexpr std::uint32_t ControlRegister(std::uint16_t base)
{
    return static_cast<std::uint16_t>(base + 2);
}
