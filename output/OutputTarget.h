// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where an output's bytes go, by what the name names today:
//
//   "-"                          standard output
//   a character or block device, written in place: opened for writing, never created,
//   a FIFO or a socket           truncated or replaced
//   a regular file, or nothing   replaced whole: a new file renamed over it once complete
//
// A symbolic link is followed to the file it names, which is then written by these rules;
// the link stays. As the kernel's protected_symlinks has it, a link in a folder that every
// user may write and that has the sticky bit (/tmp) is followed only when it is the user's
// own or the folder owner's: another user's is refused. The resolution ends at a folder,
// held open, and a name in it: every later step acts on that folder's descriptor and that
// name without following a link, so that a link put in place after the check is not followed.

#include <string>

#include "runtime/Descriptor.h"

enum class TTargetKind { StandardOutput, InPlace, Replaced };

struct TOutputTarget {
    TTargetKind Kind = TTargetKind::Replaced;
    std::string Path;  // the name after its links, for messages; as given for standard output
    bool Socket = false;
    TDescriptor Folder;  // O_PATH: the folder that holds Name; none for standard output
    std::string Name;    // the last part of Path, never a link
};

// The name that stands for standard output.
inline constexpr char StandardOutputName[] = "-";

// Follows `name`'s links. Raises TOutputError naming `name` with the system's reason (a
// loop of links, a folder that is missing or cannot be searched) or naming another user's
// link in a sticky folder.
TOutputTarget ResolveOutputTarget(const std::string& name);

// Whether this process may write the existing file `name` in the folder `folder` (a
// descriptor, as TOutputTarget holds it): 0, or EACCES when the file's
// mode keeps the user out (root passes, as the kernel lets it write any file). 0 also where
// there is no file. A rename over a file needs only its folder's rights; a write that
// replaces a file asks this first unless forced, so that a write-protected file is kept.
int WriteProtection(int folder, const std::string& name);

// Goes through the steps the write of `name` will take, as far as they leave nothing
// changed, so that an output that cannot be written is found before a capture: for a file
// to replace, checks its WriteProtection unless `force`, makes a file in its folder as the
// write will, and for an existing one checks what the rename over it needs (in a sticky
// folder, the file's or the folder's ownership; neither immutable nor append-only); for a
// target written in place, opens it for writing; for standard output, checks that it is
// open for writing; for the last two, makes a private folder in the temporary directory.
// Leaves nothing behind, also when killed. Raises TOutputError with the system's reason.
void RehearseOutputWrite(const std::string& name, bool force = false);

// Whether the two names reach the same file by any route (links, "." and "..", a linked
// folder, a hard link): the same file when both exist, else the same name in the same
// folder. Never raises; a name that cannot be followed matches nothing.
bool SameOutputFile(const std::string& a, const std::string& b);
