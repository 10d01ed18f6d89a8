// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting another program from one that may hold the port by direct I/O. The kernel's
// ioperm grants are inherited by a fork and kept across execve, so a child would read and
// write the port's registers as freely as the program: the child gives every block back
// before it runs the other program.

#include <string>
#include <vector>

// Gives back the ioperm grant of each of the port library's three blocks. Harmless where
// none is held; async-signal-safe, for a child between fork and execve.
void GiveBackPortGrants();

// Starts `program` (a path) with `arguments`, detached: it outlives this process and is no
// child of it. Its process gives the port grants back first, and its standard output and
// error go to /dev/null: its messages are its own. Returns whether it started; false, with
// errno, when it could not be run.
bool StartDetachedWithoutPort(const std::string& program, const std::vector<std::string>& arguments);
