// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Standard input, output and error as a program may find them: closed by whoever started it
// ("prog >&- 2>&-"). A file or device opened next would take the lowest free number, and
// every message meant for standard error would go into it, a port's device included.

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open. Every program calls it
// first thing in main. Ends the program with exit code 1 where /dev/null cannot be opened.
void OpenStandardDescriptors();

// Opens `path` (open(2)'s flags and mode) with close-on-exec, at a descriptor above 2; -1,
// with errno set, when it cannot.
int OpenAboveStandardDescriptors(const char* path, int flags, unsigned mode = 0);

// Moves `fd` above the standard descriptors when it is one of them (the caller's file then
// keeps its number above 2), with close-on-exec set. Returns the descriptor to use; -1, with
// errno set, when it cannot be moved (`fd` is then closed). A negative `fd` is returned as is.
int AboveStandardDescriptors(int fd);
