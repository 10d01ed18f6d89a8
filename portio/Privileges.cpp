// SPDX-License-Identifier: GPL-3.0-or-later
#include "Privileges.h"

#include <cerrno>

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The three capability sets, each in two 32-bit words.
struct TCapabilities {
    __user_cap_data_struct Words[_LINUX_CAPABILITY_U32S_3]{};

    bool Empty() const
    {
        for (const auto& word : Words)
            if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0)
                return false;
        return true;
    }
};

__user_cap_header_struct ThisProcess()
{
    return {_LINUX_CAPABILITY_VERSION_3, 0};
}

bool SetCapabilities(const TCapabilities& capabilities)
{
    __user_cap_header_struct header = ThisProcess();
    return syscall(SYS_capset, &header, capabilities.Words) == 0;
}

bool GetCapabilities(TCapabilities& capabilities)
{
    __user_cap_header_struct header = ThisProcess();
    return syscall(SYS_capget, &header, capabilities.Words) == 0;
}

// Sets the effective and saved ids to the real ones; groups first, while the user id may
// still allow it.
bool BackToRealIds()
{
    const gid_t group = getgid();
    const uid_t user = getuid();
    return setresgid(group, group, group) == 0 && setresuid(user, user, user) == 0;
}

// True when the effective and saved ids are the real ones.
bool OnlyRealIds()
{
    uid_t user[3];
    gid_t group[3];
    return getresuid(&user[0], &user[1], &user[2]) == 0 && getresgid(&group[0], &group[1], &group[2]) == 0 &&
           user[1] == user[0] && user[2] == user[0] && group[1] == group[0] && group[2] == group[0];
}

}  // namespace

bool StartedWithPrivilege()
{
    return getauxval(AT_SECURE) != 0;
}

bool GiveUpPrivileges()
{
    if (!BackToRealIds() || !SetCapabilities(TCapabilities{}))
        return false;
    TCapabilities left;
    if (!GetCapabilities(left))
        return false;
    if (!left.Empty() || !OnlyRealIds()) {
        errno = EPERM;
        return false;
    }
    return true;
}
