#pragma once
// The two hot loops of a run. They allocate nothing, lock nothing and touch no window.

#include <atomic>
#include <cstdint>

#include "portio/DLPortIO.h"  // TPortRead

// Polls `statusPort` without pause until (byte & mask) is nonzero when `level` is true,
// or zero when it is false, or until `stop` is set. The read that met the level is not
// kept. Returns the number of reads made.
std::uint64_t WaitForTrigger(TPortRead read, std::uint32_t statusPort, std::uint8_t mask, bool level,
                             const std::atomic<bool>& stop);

// Stores `count` fresh reads of `statusPort` at buffer[0..count-1], each followed by a
// delay of `interval` microseconds. Returns false when `abandon` cut it short.
bool TakeSamples(TPortRead read, std::uint32_t statusPort, std::uint8_t* buffer, std::uint16_t count,
                 std::int32_t interval, const std::atomic<bool>& abandon);
