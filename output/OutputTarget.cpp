// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputTarget.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "output/OutputError.h"
#include "output/PrivateFolder.h"

namespace {

// Linux gives up on a chain of more links than this (ELOOP).
constexpr int MostLinks = 40;

[[noreturn]] void Fail(const std::string& name, int error)
{
    throw TOutputError(name, std::strerror(error), error);
}

bool WrittenInPlace(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Opens a device for writing as the write will. A FIFO or a socket is only tested for the
// right to write: a reader would take an open and close of its FIFO for the end of its
// input, and a listener a connection made only to test it for an empty stream.
int TryOpenInPlace(const TOutputTarget& target)
{
    struct stat status {};
    if (::stat(target.Path.c_str(), &status) != 0)
        return errno;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return ::faccessat(AT_FDCWD, target.Path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    const int fd = ::open(target.Path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// The file of `path`'s name in a private folder beside it, swapped with the existing file
// and back where there is one: what the write's rename over it needs (the folder's write
// right, and in a sticky folder the file's or folder's ownership). Returns 0 or the errno.
int TryReplace(const std::string& path, bool force)
{
    struct stat status {};
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode))
        return EISDIR;
    if (const int error = exists && !force ? WriteProtection(path) : 0)
        return error;
    std::string folder;
    if (const int error = MakePrivateFolder(FolderOf(path), folder))
        return error;
    const std::string probe = folder + "/" + NameOf(path);
    int error = 0;
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        error = errno;
    else
        ::close(fd);
    if (error == 0 && exists) {
        if (::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            if (::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
                ::rename(probe.c_str(), path.c_str());  // puts the file back over the probe
        } else if (errno != EINVAL && errno != ENOSYS) {  // EINVAL: a file system without the swap
            error = errno;
        }
    }
    RemovePrivateFolder(folder);
    return error;
}

int TryTemporaryFolder()
{
    std::string folder;
    const int error = MakePrivateFolder(TemporaryDirectory(), folder);
    if (error == 0)
        RemovePrivateFolder(folder);
    return error;
}

}  // namespace

int WriteProtection(const std::string& path)
{
    // The effective ids and capabilities, as the kernel judges a write by them.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES ? EACCES : 0;
}

TOutputTarget ResolveOutputTarget(const std::string& name)
{
    TOutputTarget target{TTargetKind::Replaced, name, false};
    if (name == StandardOutputName) {
        target.Kind = TTargetKind::StandardOutput;
        return target;
    }
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(target.Path.c_str(), &status) != 0)
            return target;  // a new file, or a name the write itself will refuse with its reason
        if (WrittenInPlace(status.st_mode)) {
            target.Kind = TTargetKind::InPlace;
            target.Socket = S_ISSOCK(status.st_mode);
            return target;
        }
        if (!S_ISLNK(status.st_mode))
            return target;
        if (links == MostLinks)
            Fail(name, ELOOP);
        std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(target.Path.c_str(), link.data(), link.size());
        if (length < 0)
            Fail(name, errno);
        const std::string to(link.data(), static_cast<std::size_t>(length));
        target.Path = to.starts_with('/') ? to : FolderOf(target.Path) + "/" + to;
    }
}

void RehearseOutputWrite(const std::string& name, bool force)
{
    const TOutputTarget target = ResolveOutputTarget(name);
    int error = 0;
    switch (target.Kind) {
    case TTargetKind::StandardOutput: {
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        error = flags < 0 || (flags & O_ACCMODE) == O_RDONLY ? EBADF : TryTemporaryFolder();
        break;
    }
    case TTargetKind::InPlace:
        error = TryOpenInPlace(target);
        if (error == 0)
            error = TryTemporaryFolder();
        break;
    case TTargetKind::Replaced:
        error = TryReplace(target.Path, force);
        break;
    }
    if (error != 0)
        Fail(name, error);
}

bool SameOutputFile(const std::string& a, const std::string& b)
{
    if (a == StandardOutputName || b == StandardOutputName)
        return a == b;
    TOutputTarget first;
    TOutputTarget second;
    try {
        first = ResolveOutputTarget(a);
        second = ResolveOutputTarget(b);
    } catch (const TOutputError&) {
        return false;
    }
    struct stat one {};
    struct stat other {};
    const bool firstThere = ::stat(first.Path.c_str(), &one) == 0;
    const bool secondThere = ::stat(second.Path.c_str(), &other) == 0;
    if (firstThere || secondThere)
        return firstThere && secondThere && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
    // Two names of files still to be made: the same name in the same folder.
    return NameOf(first.Path) == NameOf(second.Path) && ::stat(FolderOf(first.Path).c_str(), &one) == 0 &&
           ::stat(FolderOf(second.Path).c_str(), &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}
