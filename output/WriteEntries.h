// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a write leaves in the folder it writes into, and for how long. The new file is made
// unnamed (O_TMPFILE) where the file system allows it, so that a kill before its end leaves
// nothing; it gets a name only when complete. Where it cannot be unnamed, or a writer needs a
// path with room beside it (libzip makes its own file next to the one it is given), it is
// made in a private folder (mode 0700). Both that folder and the name a complete file takes
// just before its rename are ".vantrel-write-XXXXXX", and each is held under flock while its
// write lasts: one whose lock can be taken was left by a killed run, and the next write into
// that folder removes it.
//
// Every call acts relative to a folder's descriptor (O_PATH is enough), never by a path.

#include <string>

#include "runtime/Descriptor.h"

// A private folder of a write, locked while it is held.
struct TWriteFolder {
    int In = -1;         // the folder it is in (not owned)
    std::string Name;    // its name there
    TDescriptor Folder;  // the folder itself, opened and locked
};

// Makes a private folder in `in`. Returns 0 or the errno.
int MakeWriteFolder(int in, TWriteFolder& folder);

// Removes `folder` and every file in it, also one a writer makes meanwhile, while its name
// still names it; its descriptor stays with its holder. Safe to call again.
void RemoveWriteFolder(const TWriteFolder& folder);

// An unnamed file in `in`, open for reading and writing, mode 0600; -1 and errno when the
// file system or the folder does not allow one.
int OpenUnnamedFile(int in);

// Locks the unnamed file `file` and gives it a private name in `in`. Returns 0 or the errno.
int LinkUnderPrivateName(int file, int in, std::string& name);

// Removes this user's write entries in `in` whose lock can be taken: those of killed runs.
void RemoveAbandonedWrites(int in);

// "/proc/self/fd/N": a path by which a writer reaches the file or folder of `fd`.
std::string PathOfDescriptor(int fd);
