// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting another program from one that may hold the port by direct I/O. The kernel's
// ioperm grants are inherited by a fork and kept across execve, so a child would read and
// write the port's registers as freely as the program: the child gives every block back
// before it runs the other program.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Gives back the ioperm grant of each of the port library's three blocks. Harmless where
// none is held; async-signal-safe, for a child between fork and execve.
void GiveBackPortGrants();

// A watch on a detached program's first moments. A small process of ours, holding none of
// this process's descriptors, waits that long for the program to end; its descriptor turns
// readable when the program ended or the time passed.
class TEarlyEndWatch {
public:
    explicit TEarlyEndWatch(std::chrono::milliseconds length) : length_(length) {}
    TEarlyEndWatch(const TEarlyEndWatch&) = delete;
    TEarlyEndWatch& operator=(const TEarlyEndWatch&) = delete;
    // Ends a watch still running; the program goes on.
    ~TEarlyEndWatch();

    std::chrono::milliseconds Length() const { return length_; }
    // The descriptor to wait on; -1 before the start and once its outcome is taken.
    int Descriptor() const { return report_; }
    // Once the descriptor is readable: the program's wait status when it ended within the
    // watch; nothing when it still runs (or where the system cannot watch a process).
    std::optional<int> Outcome();

private:
    friend bool StartDetachedWithoutPort(const std::string&, const std::vector<std::string>&, TEarlyEndWatch*);
    void End();

    std::chrono::milliseconds length_;
    int report_ = -1;
    pid_t watcher_ = -1;
};

// Starts `program` (a path) with `arguments`, detached: it outlives this process and is no
// child of it. Its process gives the port grants back first, and its standard output and
// error go to /dev/null: its messages are its own; of this process's descriptors it gets
// the standard input alone. Returns whether it started; false, with errno, when it could not be run. With
// `watch`, its first moments are watched too.
bool StartDetachedWithoutPort(const std::string& program, const std::vector<std::string>& arguments,
                              TEarlyEndWatch* watch = nullptr);
