// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The library's own lock on a port's base address, for the ways in that the kernel does not
// register: direct port I/O, where no parport driver serves the port. Every open takes it on
// each block it holds, whatever the way in, so that two programs never hold one port.
//
// One file per base in /run/lock (Debian's folder for lock files, a tmpfs writable by every
// user with the sticky bit set): "vantrel-port-0x378". The file is never written; it is
// locked with flock, which a crash or a kill gives back with the last descriptor. The first
// program to lock a base creates its file, mode 0644, so that every later one, root, an lp
// member or anyone else, can open it read-only, which is enough for flock. An existing file
// is opened without O_CREAT, since the kernel's protected_regular refuses O_CREAT on a file
// in a sticky folder that another user owns; it is never followed through a symbolic link.
// The package makes the three files root's at boot (tmpfiles.d), so that no user can make one
// first and then remove it while another program holds it.

#include <cstdint>
#include <string>

inline constexpr char PortLockDirectory[] = "/run/lock";

// The lock file of `base` in `directory`.
std::string PortLockFile(std::uint32_t base, const char* directory = PortLockDirectory);

// Takes the lock of `base` without waiting. Returns its descriptor (close-on-exec, above 2);
// -1 with the reason in `refusal` ("in use (held by a program calling itself vantrel-capture,
// pid 812)", or why the file cannot be opened or is no regular file) when it cannot. The
// file is opened without waiting and must be a regular file; the lock counts only once the
// name still names the locked file (one removed or replaced in between is tried again).
int LockPortBase(std::uint32_t base, std::string& refusal, const char* directory = PortLockDirectory);

// Gives the lock back.
void UnlockPortBase(int lock);
