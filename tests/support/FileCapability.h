// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Gives a program file a capability, as `setcap <capability>+ep` does: the extended
// attribute security.capability, written directly (root only).

#include <cstdint>
#include <string>

#include <linux/capability.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

// True when `file` now carries `capability` (CAP_SYS_RAWIO, say) as permitted and effective.
inline bool SetFileCapability(const std::string& file, int capability)
{
    vfs_cap_data data{};
    data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    data.data[capability / 32].permitted = std::uint32_t{1} << (capability % 32);
    return setxattr(file.c_str(), "security.capability", &data, XATTR_CAPS_SZ_2, 0) == 0;
}

// Why a test cannot give a program in `directory` a capability and start it as another user
// here; empty when it can.
inline std::string WhyNoFileCapabilityHere(const std::string& directory)
{
    if (geteuid() != 0)
        return "setting a file capability and starting a program as another user needs root";
    struct statvfs mount {};
    if (statvfs(directory.c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0)
        return directory + " lies on a file system that ignores file capabilities";
    return {};
}
