// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputTarget.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "output/OutputError.h"
#include "output/PrivateFolder.h"
#include "output/WriteEntries.h"

namespace {

// Linux gives up on a chain of more links than this (ELOOP).
constexpr int MostLinks = 40;

// The probe's name in its private folder.
constexpr char ProbeName[] = "probe";

[[noreturn]] void Fail(const std::string& name, int error)
{
    throw TOutputError(name, std::strerror(error), error);
}

bool WrittenInPlace(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

TDescriptor OpenFolder(int at, const std::string& path)
{
    return TDescriptor(::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// How a message names `path`, read from the folder that `base` spells ("" for the current one).
std::string Spelled(const std::string& base, const std::string& path)
{
    return base.empty() || path.starts_with('/') ? path : base + "/" + path;
}

// The kernel's protected_symlinks: a link in a sticky folder that every user may write is
// followed only by its owner, or when the folder's owner owns it too.
bool MayFollow(const struct stat& link, int folder)
{
    struct stat status {};
    if (::fstat(folder, &status) != 0)
        return false;
    constexpr mode_t Shared = S_ISVTX | S_IWOTH;
    return (status.st_mode & Shared) != Shared || link.st_uid == ::geteuid() || link.st_uid == status.st_uid;
}

// The links of one name, each followed by the kernel's rule and counted as the kernel counts
// them (ELOOP past 40), in the folders on its way as in its last part.
class TResolution {
public:
    explicit TResolution(const std::string& name) : name_(name) {}

    // The folder `path` leads to from the folder `at`, one part at a time, so that no link on
    // the way is followed but by the rule. `base` spells `at` for messages.
    TDescriptor Folder(int at, const std::string& path, const std::string& base)
    {
        TDescriptor here = OpenFolder(at, path.starts_with('/') ? "/" : ".");
        for (std::size_t start = 0; start < path.size() && here.Valid();) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string part = path.substr(start, end - start);
            const std::string spelled = Spelled(base, path.substr(0, end));
            start = end + 1;
            if (part.empty() || part == ".")
                continue;
            struct stat status {};
            if (part != ".." && ::fstatat(here.Get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode)) {
                const std::string to = Link(here.Get(), part, status, spelled);
                here = Folder(here.Get(), to, Spelled(base, FolderOf(path.substr(0, end))));
                continue;
            }
            here = TDescriptor(::openat(here.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!here.Valid())
            Fail(name_, errno);
        return here;
    }

    // The text of the link `entry` in the folder `in`, once the rule lets it be followed.
    // `spelled` names the link for messages.
    std::string Link(int in, const std::string& entry, const struct stat& status, const std::string& spelled)
    {
        if (++links_ > MostLinks)
            Fail(name_, ELOOP);
        if (!MayFollow(status, in))
            throw TOutputError("cannot write " + name_ + ": " + spelled + " is another user's link in a sticky folder");
        std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlinkat(in, entry.c_str(), link.data(), link.size());
        if (length < 0)
            Fail(name_, errno);
        return {link.data(), static_cast<std::size_t>(length)};
    }

private:
    const std::string& name_;
    int links_ = 0;
};

// Opens a device for writing as the write will. A FIFO or a socket is only tested for the
// right to write: a reader would take an open and close of its FIFO for the end of its
// input, and a listener a connection made only to test it for an empty stream.
int TryOpenInPlace(const TOutputTarget& target)
{
    const int folder = target.Folder.Get();
    const char* name = target.Name.c_str();
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return ::faccessat(folder, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    const int fd = ::openat(folder, name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// Whether the process holds CAP_FOWNER, which lets it replace any file in a sticky folder.
bool MayOwnAnyFile()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1U << CAP_FOWNER)) != 0;
}

// Whether the file system's attributes of the file `fd` keep it from being replaced or removed.
bool HeldByAttributes(int fd)
{
    int attributes = 0;
    return fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 &&
           (attributes & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// What a rename over the existing file `replaced` needs beyond the folder's write right,
// worked out rather than tried, so that the rehearsal never puts the user's file under
// another name even for a moment: in a sticky folder the file's or the folder's ownership,
// and neither the file nor the folder immutable or append-only. Returns 0 or EPERM.
int MayReplace(const TOutputTarget& target, const struct stat& replaced)
{
    const int in = target.Folder.Get();
    struct stat folder {};
    if (::fstat(in, &folder) != 0)
        return errno;
    if ((folder.st_mode & S_ISVTX) != 0 && replaced.st_uid != ::geteuid() && folder.st_uid != ::geteuid() &&
        !MayOwnAnyFile())
        return EPERM;
    const TDescriptor file(
        ::openat(in, target.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const TDescriptor entries(::openat(in, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return HeldByAttributes(file.Get()) || HeldByAttributes(entries.Get()) ? EPERM : 0;
}

// Makes a file beside the target as the write will (unnamed, or where the file system has
// none, in a private folder there) and leaves nothing; for an existing target, checks its
// WriteProtection unless `force` and what the rename over it needs. Returns 0 or the errno.
int TryReplace(const TOutputTarget& target, bool force)
{
    const int in = target.Folder.Get();
    struct stat status {};
    const bool exists = ::fstatat(in, target.Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(status.st_mode))
        return EISDIR;
    if (const int error = exists && !force ? WriteProtection(in, target.Name) : 0)
        return error;
    RemoveAbandonedWrites(in);
    if (const TDescriptor unnamed(OpenUnnamedFile(in)); !unnamed.Valid()) {
        if (errno != EOPNOTSUPP && errno != EISDIR)  // EISDIR: a kernel without O_TMPFILE
            return errno;
        TWriteFolder folder;
        if (const int error = MakeWriteFolder(in, folder))
            return error;
        const TDescriptor probe(
            ::openat(folder.Folder.Get(), ProbeName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        const int error = probe.Valid() ? 0 : errno;
        RemoveWriteFolder(folder);
        if (error != 0)
            return error;
    }
    return exists ? MayReplace(target, status) : 0;
}

int TryTemporaryFolder()
{
    const TDescriptor in = OpenFolder(AT_FDCWD, TemporaryDirectory());
    if (!in.Valid())
        return errno;
    TWriteFolder folder;
    const int error = MakeWriteFolder(in.Get(), folder);
    RemoveWriteFolder(folder);
    return error;
}

}  // namespace

int WriteProtection(int folder, const std::string& name)
{
    // The effective ids and capabilities, as the kernel judges a write by them.
    return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 && errno == EACCES ? EACCES
                                                                                                             : 0;
}

TOutputTarget ResolveOutputTarget(const std::string& name)
{
    TOutputTarget target{TTargetKind::Replaced, name, false, {}, {}};
    if (name == StandardOutputName) {
        target.Kind = TTargetKind::StandardOutput;
        return target;
    }
    TResolution resolution(name);
    target.Folder = resolution.Folder(AT_FDCWD, FolderOf(name), "");
    for (;;) {
        std::string entry = NameOf(target.Path);
        target.Name = entry.empty() ? std::string(".") : std::move(entry);  // "folder/": the folder itself
        struct stat status {};
        if (::fstatat(target.Folder.Get(), target.Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return target;  // a new file
            Fail(name, errno);
        }
        if (WrittenInPlace(status.st_mode)) {
            target.Kind = TTargetKind::InPlace;
            target.Socket = S_ISSOCK(status.st_mode);
            return target;
        }
        if (!S_ISLNK(status.st_mode))
            return target;
        const std::string to = resolution.Link(target.Folder.Get(), target.Name, status, target.Path);
        // The link's folder part, from the folder that holds the link.
        const std::string holder = FolderOf(target.Path);
        target.Folder = resolution.Folder(target.Folder.Get(), FolderOf(to), holder);
        target.Path = Spelled(holder, to);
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
            error = TryReplace(target, force);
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
    const bool firstThere = ::fstatat(first.Folder.Get(), first.Name.c_str(), &one, 0) == 0;
    const bool secondThere = ::fstatat(second.Folder.Get(), second.Name.c_str(), &other, 0) == 0;
    if (firstThere || secondThere)
        return firstThere && secondThere && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
    // Two names of files still to be made: the same name in the same folder.
    return first.Name == second.Name && ::fstat(first.Folder.Get(), &one) == 0 &&
           ::fstat(second.Folder.Get(), &other) == 0 && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}
