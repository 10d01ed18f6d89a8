// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a recording without an end writes: in place, as it goes, since it cannot promise a
// file replaced only when complete.
//
//   "-"                        standard output
//   a device, FIFO or socket   opened for writing, as it is
//   no file                    a new regular file, created with O_EXCL
//   a regular file             refused, unless `force`: then truncated and written over, or
//                              replaced by a new one where the user may not write it

#include <string>

#include "runtime/Descriptor.h"

struct TStreamTarget {
    int Descriptor = -1;
    bool RegularFile = false;  // synced as it is written
    bool Created = false;      // made by OpenStreamTarget
    std::string Path;          // after its links; "-" for standard output
    TDescriptor Folder;        // the folder Path is in, and its name there (OutputTarget.h)
    std::string Name;
};

// Opens `name`. Raises TOutputError with the system's reason, or naming --force.
TStreamTarget OpenStreamTarget(const std::string& name, bool force);

// Closes the target; removes it when it was created and `remove`.
void CloseStreamTarget(TStreamTarget& target, bool remove);
