// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The progress line on a terminal: samples taken, elapsed, remaining, rewritten in place.

#include <cstddef>
#include <cstdint>
#include <string>

// "123456 of 1000000 samples, 1.200 s elapsed, 8.800 s remaining"
std::string ProgressText(std::size_t taken, std::size_t requested, double elapsedNs);

// Whether a capture is expected to take over a second: by its intervals alone, or by the
// pace it has kept so far.
bool ExpectedOverASecond(std::size_t taken, std::size_t requested, std::int32_t interval, double elapsedNs);
