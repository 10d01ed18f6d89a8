// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a recording without an end writes: in place, as it goes, since it cannot promise a
// file replaced only when complete.
//
//   "-"                        standard output
//   a device, FIFO or socket   opened for writing, as it is
//   no file                    a new regular file, created with O_EXCL
//   a regular file             refused, unless `force`: then truncated and written over

#include <string>

#include "runtime/Descriptor.h"

struct TStreamTarget {
    int Descriptor = -1;       // -1 until opened
    bool RegularFile = false;  // synced as it is written
    bool Created = false;      // made by OpenStreamFile
    bool Force = false;
    std::string Path;    // after its links; "-" for standard output
    TDescriptor Folder;  // the folder Path is in, and its name there (OutputTarget.h)
    std::string Name;
};

// Opens `name`, but for a regular file to be created or written over: that is only checked
// (an existing one refused unless `force`, its folder tried), and left to OpenStreamFile
// once there is something to write in it, so that a recording that takes nothing touches no
// file. Raises TOutputError with the system's reason, or naming --force.
TStreamTarget PrepareStreamTarget(const std::string& name, bool force);

// Creates or truncates the prepared regular file in the folder that was checked, following
// no link put at its name since; nothing when the target is open already. Raises
// TOutputError as PrepareStreamTarget does.
void OpenStreamFile(TStreamTarget& target);

// Closes the target; removes it when it was created and `remove`.
void CloseStreamTarget(TStreamTarget& target, bool remove);
