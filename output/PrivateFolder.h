// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The private folder (mode 0700, ".vantrel-XXXXXX") in which an output is written before it
// reaches its target, and the pieces of a path the file rules need.

#include <string>

// The folder part of `path` ("." for a bare name, "/" for a name in the root).
std::string FolderOf(const std::string& path);
// The last part of `path`.
std::string NameOf(const std::string& path);

// $TMPDIR, or /tmp.
std::string TemporaryDirectory();

// Makes a new private folder in `in` and puts its path in `folder`. Returns 0 or the errno.
int MakePrivateFolder(const std::string& in, std::string& folder);

// Removes `folder` and every file in it, also one a writer makes meanwhile.
void RemovePrivateFolder(const std::string& folder);
