// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file of a capture beside the one WriteCapture writes: the sample times.

#include <cstddef>
#include <string>

class TSampleTimes;

// Writes the times of samples 0 to taken - 1, in nanoseconds since sample 0, one per line,
// to `path`, by the rules of TFileReplacement (`force` as there). Raises TOutputError,
// leaving no file behind.
void WriteSampleTimes(const std::string& path, const TSampleTimes& times, std::size_t taken, bool force);
