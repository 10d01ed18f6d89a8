// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The progress lines on a terminal, rewritten in place: a capture's samples taken, elapsed
// and remaining; a recording's elapsed, samples, rate, ring and bytes.

#include <cstddef>
#include <cstdint>
#include <string>

// "123456 of 1000000 samples, 1.200 s elapsed, 8.800 s remaining"
std::string ProgressText(std::size_t taken, std::size_t requested, double elapsedNs);

// Whether a capture is expected to take over a second: by its intervals alone, or by the
// pace it has kept so far.
bool ExpectedOverASecond(std::size_t taken, std::size_t requested, std::int32_t interval, double elapsedNs);

// A recording's: "12.3 s, 123000 samples, 10000 Hz, ring 3 % full, 456789 bytes written"
std::string RecordingProgressText(double elapsedNs, std::uint64_t samples, std::size_t fill, std::size_t capacity,
                                  std::uint64_t bytes);
