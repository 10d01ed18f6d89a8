// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated port's event log (VANTREL_SIM_LOG): one line appended per event,
//   OPEN t
//   CLOSE t
//   R addr value t     a byte read, and what it returned
//   W addr value t     a byte write
// with addr as 0x followed by lower-case hex digits, value as 0x and two of them, and t the
// CLOCK_MONOTONIC time in nanoseconds. Each line is one write to a file opened for
// appending, so that lines of different threads never mix without any lock.

#include <cstdint>

// Opens `path` for appending, creating it when needed, close-on-exec and at a descriptor
// above 2; false, with errno telling why, when it cannot. The first line that cannot be
// written is said on standard error.
bool OpenEventLog(const char* path);
void CloseEventLog();
bool EventLogOn();

void LogEvent(const char* event);                                   // OPEN, CLOSE
void LogAccess(char kind, std::uint32_t port, std::uint8_t value);  // R, W
