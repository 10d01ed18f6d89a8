// SPDX-License-Identifier: GPL-3.0-or-later
#include "WriteEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view Prefix = ".vantrel-write-";
constexpr std::size_t RandomLength = 6;
constexpr int NameAttempts = 100;

std::string PrivateName()
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[RandomLength] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (std::size_t i = 0; i < RandomLength; ++i)
            bytes[i] = static_cast<unsigned char>(::rand());
    std::string name(Prefix);
    for (const unsigned char byte : bytes)
        name += Letters[byte % (sizeof Letters - 1)];
    return name;
}

bool IsWriteEntry(std::string_view name)
{
    return name.size() == Prefix.size() + RandomLength && name.starts_with(Prefix);
}

// Calls `take` with the name of each entry of the folder `folder` (a descriptor of it), "."
// and ".." left out; nothing where the folder cannot be read.
template <typename Take>
void ForEachEntry(int folder, Take take)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            take(entry->d_name);
    ::closedir(listing);
}

// Removes every entry of the folder `folder`; the entries are files.
void EmptyFolder(int folder)
{
    ForEachEntry(folder, [folder](const char* name) { ::unlinkat(folder, name, 0); });
}

// The entry `name` of `in`, opened without following a link and locked, when it is this
// user's and its lock is free; else -1.
int TakeAbandoned(int in, const char* name)
{
    struct stat named {};
    if (::fstatat(in, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_uid != ::geteuid())
        return -1;
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (S_ISDIR(named.st_mode))
        flags |= O_DIRECTORY;
    else if (!S_ISREG(named.st_mode))
        return -1;
    const int fd = ::openat(in, name, flags);
    if (fd < 0)
        return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int MakeWriteFolder(int in, TWriteFolder& folder)
{
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string name = PrivateName();
        if (::mkdirat(in, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        TDescriptor made(::openat(in, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made.Valid())
            continue;  // removed already by another run's clean-up, which took it for abandoned
        struct stat status {};
        // A clean-up may have taken the folder between its making and this lock: it is then gone.
        if (::flock(made.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(made.Get(), &status) != 0 || status.st_nlink == 0)
            continue;
        folder.In = in;
        folder.Name = name;
        folder.Folder = std::move(made);
        return 0;
    }
    return EEXIST;
}

void RemoveWriteFolder(const TWriteFolder& folder)
{
    if (!folder.Folder.Valid())
        return;
    struct stat held {};
    struct stat named {};
    if (::fstat(folder.Folder.Get(), &held) != 0 ||
        ::fstatat(folder.In, folder.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev)
        return;  // removed already
    // A writer on another thread may add a file between the emptying and the removal.
    constexpr int Attempts = 20;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        EmptyFolder(folder.Folder.Get());
        if (::unlinkat(folder.In, folder.Name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return;
    }
}

int OpenUnnamedFile(int in)
{
    const int fd = ::openat(in, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    struct stat folder {};
    if (fd < 0 && ::fstat(in, &folder) == 0 && folder.st_nlink == 0)
        errno = ENOENT;  // a removed folder, for which some file systems say EPERM
    return fd;
}

int LinkUnderPrivateName(int file, int in, std::string& name)
{
    if (::flock(file, LOCK_EX | LOCK_NB) != 0)
        return errno;
    const std::string from = PathOfDescriptor(file);
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        name = PrivateName();
        if (::linkat(AT_FDCWD, from.c_str(), in, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

void RemoveAbandonedWrites(int in)
{
    // A folder that may be searched but not read lists nothing: nothing of ours is found there.
    ForEachEntry(in, [in](const char* name) {
        if (!IsWriteEntry(name))
            return;
        const int taken = TakeAbandoned(in, name);
        if (taken < 0)
            return;
        struct stat status {};
        if (::fstat(taken, &status) == 0 && S_ISDIR(status.st_mode)) {
            EmptyFolder(taken);
            ::unlinkat(in, name, AT_REMOVEDIR);
        } else {
            ::unlinkat(in, name, 0);
        }
        ::close(taken);
    });
}

std::string PathOfDescriptor(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}
