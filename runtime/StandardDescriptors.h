// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Standard input, output and error as a program may find them: closed by whoever started it
// ("prog >&- 2>&-"). A file or device opened next would take the lowest free number, and
// every message meant for standard error would go into it, a port's device included.

// Which of descriptors 0, 1 and 2 were closed at the start: bit fd for descriptor fd.
using TClosedDescriptors = unsigned;
inline constexpr TClosedDescriptors StandardOutputClosed = 1u << 1;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, and says which those
// were (a program that writes to standard output on request refuses to write into /dev/null).
// Every program calls it first thing in main. Ends the program with exit code 1 where
// /dev/null cannot be opened.
TClosedDescriptors OpenStandardDescriptors();

// Opens `path` (open(2)'s flags and mode) with close-on-exec, at a descriptor above 2; -1,
// with errno set, when it cannot.
int OpenAboveStandardDescriptors(const char* path, int flags, unsigned mode = 0);

// Moves `fd` above the standard descriptors when it is one of them (the caller's file then
// keeps its number above 2), with close-on-exec set. Returns the descriptor to use; -1, with
// errno set, when it cannot be moved (`fd` is then closed). A negative `fd` is returned as is.
int AboveStandardDescriptors(int fd);
