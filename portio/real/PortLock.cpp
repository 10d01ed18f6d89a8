// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "portio/real/ProcFile.h"
#include "runtime/StandardDescriptors.h"

namespace {

// Never through a link, and without waiting: a FIFO of the name would hold the open until
// a writer came.
constexpr int LockFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Opens the lock file, creating it when it is missing; a program that creates it at the
// same moment as this one makes the exclusive create fail, and the plain open then finds it.
int OpenLockFile(const std::string& path)
{
    for (int tries = 0; tries < 3; ++tries) {
        const int lock = OpenAboveStandardDescriptors(path.c_str(), LockFileFlags);
        if (lock >= 0 || errno != ENOENT)
            return lock;
        const int created = OpenAboveStandardDescriptors(path.c_str(), LockFileFlags | O_CREAT | O_EXCL, 0644);
        if (created >= 0) {
            fchmod(created, 0644);  // whatever the umask
            return created;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

const char* KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::string UserName(uid_t user)
{
    if (const passwd* entry = getpwuid(user))
        return std::string(entry->pw_name) + " (uid " + std::to_string(user) + ")";
    return "uid " + std::to_string(user);
}

// Whether the name still names the file `lock` holds: one removed or replaced meanwhile
// would leave the lock on a file no other program finds.
bool StillNamed(int lock, const std::string& path)
{
    struct stat held {};
    struct stat named {};
    return fstat(lock, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Who holds the flock on `lock`'s file, from /proc/locks: "vantrel-capture, pid 812", or
// "another program" when the kernel does not say.
std::string HolderOf(int lock)
{
    struct stat file {};
    FILE* locks = nullptr;
    const int fd = OpenAboveStandardDescriptors("/proc/locks", O_RDONLY);
    if (fstat(lock, &file) != 0 || fd < 0 || (locks = fdopen(fd, "r")) == nullptr) {
        if (fd >= 0)
            close(fd);
        return "another program";
    }
    std::string holder = "another program";
    // "1: FLOCK  ADVISORY  WRITE 812 00:1a:1234 0 EOF"; waiters' lines carry "->" and are skipped.
    for (char line[256]; std::fgets(line, sizeof line, locks) != nullptr;) {
        char kind[16];
        char arrow[4];
        long pid = 0;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %3s", arrow) == 1 && std::strcmp(arrow, "->") == 0)
            continue;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &deviceMajor, &deviceMinor, &inode) != 5)
            continue;
        if (std::strcmp(kind, "FLOCK") != 0 || inode != file.st_ino || deviceMajor != major(file.st_dev) ||
            deviceMinor != minor(file.st_dev))
            continue;
        // The name is the program's own word (any program may set it), said as such.
        const std::string name = FirstLineOf("/proc/" + std::to_string(pid) + "/comm");
        holder =
            (name.empty() ? std::string("pid ") : "a program calling itself " + name + ", pid ") + std::to_string(pid);
        break;
    }
    std::fclose(locks);
    return holder;
}

}  // namespace

std::string PortLockFile(std::uint32_t base, const char* directory)
{
    char name[32];
    std::snprintf(name, sizeof name, "/vantrel-port-0x%X", base);
    return directory + std::string(name);
}

int LockPortBase(std::uint32_t base, std::string& refusal, const char* directory)
{
    const std::string path = PortLockFile(base, directory);
    constexpr int Attempts = 5;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const int lock = OpenLockFile(path);
        if (lock < 0) {
            refusal = "cannot open the lock " + path + ": " + std::strerror(errno);
            return -1;
        }
        struct stat file {};
        if (fstat(lock, &file) != 0 || !S_ISREG(file.st_mode)) {
            refusal = "cannot use the lock " + path + ": " + KindOf(file.st_mode) + " of " + UserName(file.st_uid) +
                      ", not a regular file";
            close(lock);
            return -1;
        }
        if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
            refusal = errno == EWOULDBLOCK ? "in use (held by " + HolderOf(lock) + ")"
                                           : "cannot lock " + path + ": " + std::strerror(errno);
            close(lock);
            return -1;
        }
        if (StillNamed(lock, path))
            return lock;
        close(lock);  // removed or replaced since its open: the name's file is the lock now
    }
    refusal = "cannot lock " + path + ": the file is replaced again and again";
    return -1;
}

void UnlockPortBase(int lock)
{
    if (lock >= 0)
        close(lock);
}
