#include "Privileges.h"

#include <cerrno>

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The three capability sets, each in two 32-bit words.
struct TCapabilities {
    __user_cap_data_struct Words[_LINUX_CAPABILITY_U32S_3] {};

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

// Sets the real, effective and saved ids to the real ones; groups first, while the user id
// may still allow it.
bool BackToRealIds()
{
    const gid_t group = getgid();
    const uid_t user = getuid();
    if (getegid() != group && setresgid(group, group, group) != 0)
        return false;
    return geteuid() == user || setresuid(user, user, user) == 0;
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
    if (!left.Empty() || geteuid() != getuid() || getegid() != getgid()) {
        errno = EPERM;
        return false;
    }
    return true;
}
