// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The privilege a program file can give the process beyond its user's: a file capability
// (cap_sys_rawio+ep for direct port I/O) or a set-user-id or set-group-id bit.

// True when the process started with such privilege: the dynamic loader's secure-execution
// mode, which the kernel sets for exactly these.
bool StartedWithPrivilege();

// Gives up every capability from every set (effective, permitted, inheritable, and so
// ambient), and the user and group ids a set-id bit raised the process to, for good. The
// ports that ioperm has granted stay usable. False, with errno set, when a step fails or a
// capability is left.
bool GiveUpPrivileges();
