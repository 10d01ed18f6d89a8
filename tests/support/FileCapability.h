#pragma once
// Gives a program file a capability, as `setcap <capability>+ep` does: the extended
// attribute security.capability, written directly (root only).

#include <cstdint>
#include <string>

#include <linux/capability.h>
#include <sys/xattr.h>

// True when `file` now carries `capability` (CAP_SYS_RAWIO, say) as permitted and effective.
inline bool SetFileCapability(const std::string& file, int capability)
{
    vfs_cap_data data {};
    data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    data.data[capability / 32].permitted = std::uint32_t{1} << (capability % 32);
    return setxattr(file.c_str(), "security.capability", &data, XATTR_CAPS_SZ_2, 0) == 0;
}
