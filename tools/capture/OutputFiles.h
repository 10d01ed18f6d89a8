// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files of a capture beside the one WriteCapture writes: the check made before a
// capture that its outputs can be written at all, and the sample times.

#include <cstddef>
#include <string>

class TSampleTimes;

// Raises TOutputError when no file can be created in `path`'s directory, so that a long
// capture is not taken for nothing.
void CheckCanWriteInto(const std::string& path);

// Writes the times of samples 0 to taken - 1, in nanoseconds since sample 0, one per line,
// to `path`, replacing it only once complete (TFileReplacement). Raises TOutputError,
// leaving no file behind.
void WriteSampleTimes(const std::string& path, const TSampleTimes& times, std::size_t taken);
