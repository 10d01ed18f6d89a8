// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileReplacement.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "output/OutputError.h"
#include "output/PrivateFolder.h"
#include "output/WriteEntries.h"
#include "runtime/Restarting.h"

namespace {

// The writes in progress, by their private folders (most often none), for AbandonWrites.
struct TWritesInProgress {
    std::mutex Lock;
    std::vector<const TWriteFolder*> Folders;
    bool Abandoned = false;
};

TWritesInProgress& Writes()
{
    static TWritesInProgress writes;
    return writes;
}

void Forget(const TWriteFolder* folder)
{
    auto& folders = Writes().Folders;
    folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
}

// The process's umask, read without changing it (umask() would, for a moment, for every thread).
mode_t Umask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

// Where the bytes of a target written in place go, opened without following a link: a
// descriptor to close afterwards, or -1 and errno.
int OpenInPlace(const TOutputTarget& target)
{
    const int folder = target.Folder.Get();
    if (!target.Socket)
        return Restarting(
            [&] { return ::openat(folder, target.Name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC); });
    // Connected through its own descriptor's path, so that no link in its place is followed.
    const TDescriptor socketFile(::openat(folder, target.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!socketFile.Valid())
        return -1;
    const std::string path = PathOfDescriptor(socketFile.Get());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The name of the file a writer of TWriterFiles::Beside writes, in its private folder.
constexpr char InFolderName[] = "output";

}  // namespace

TFileReplacement::TFileReplacement(std::string target, TWriterFiles writer, bool force) : name_(std::move(target))
{
    target_ = ResolveOutputTarget(name_);
    try {
        if (target_.Kind == TTargetKind::Replaced) {
            struct stat status {};
            const bool exists =
                ::fstatat(target_.Folder.Get(), target_.Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
            if (exists && S_ISDIR(status.st_mode))
                Fail(EISDIR);
            if (const int error = exists && !force ? WriteProtection(target_.Folder.Get(), target_.Name) : 0)
                Fail(error);
            in_.Reset(::fcntl(target_.Folder.Get(), F_DUPFD_CLOEXEC, 0));
        } else {
            in_.Reset(::open(TemporaryDirectory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        if (!in_.Valid())
            Fail(errno);
        RemoveAbandonedWrites(in_.Get());
        const std::lock_guard lock(Writes().Lock);
        if (Writes().Abandoned)
            Fail("the write was abandoned");
        if (writer == TWriterFiles::One)
            fd_ = OpenUnnamedFile(in_.Get());
        if (fd_ >= 0) {
            temporary_ = PathOfDescriptor(fd_);
        } else {
            if (const int error = MakeWriteFolder(in_.Get(), folder_))
                Fail(error);
            temporary_ = PathOfDescriptor(folder_.Folder.Get()) + "/" + InFolderName;
            fd_ = Restarting([this] {
                return ::openat(folder_.Folder.Get(), InFolderName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            });
            if (fd_ < 0)
                Fail(errno);
        }
        Writes().Folders.push_back(&folder_);
    } catch (...) {
        Discard();
        throw;
    }
}

TFileReplacement::~TFileReplacement()
{
    Discard();
}

void TFileReplacement::Discard()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    const std::lock_guard lock(Writes().Lock);
    Forget(&folder_);
    RemoveWriteFolder(folder_);
    folder_.Folder.Reset();
}

void TFileReplacement::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = Restarting([&] { return ::write(fd_, bytes.data(), bytes.size()); });
        if (written < 0)
            Fail(errno);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool TFileReplacement::Unnamed() const
{
    return !folder_.Folder.Valid();
}

int TFileReplacement::OpenContents() const
{
    // Opened anew: a writer may have put a file of its own in the temporary's place.
    if (Unnamed())
        return Restarting([this] { return ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC); });
    return Restarting(
        [this] { return ::openat(folder_.Folder.Get(), InFolderName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
}

void TFileReplacement::Commit()
{
    if (target_.Kind == TTargetKind::Replaced)
        CommitReplacement();
    else
        CommitInPlace();
}

void TFileReplacement::CommitReplacement()
{
    const TDescriptor contents(OpenContents());
    if (!contents.Valid())
        Fail(errno);
    // The unnamed file lives while a descriptor of it does; the other is gone whatever close
    // reports, and a late write error shows here.
    if (!Unnamed() && ::close(std::exchange(fd_, -1)) != 0)
        Fail(errno);
    if (::fsync(contents.Get()) != 0)
        Fail(errno);

    // The replaced file's owner, group and mode; a new file's as a shell's redirection gives them.
    const int folder = target_.Folder.Get();
    const char* name = target_.Name.c_str();
    struct stat replaced {};
    const bool replaces = ::fstatat(folder, name, &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(replaced.st_mode);
    if (replaces && (replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid())) {
        // The owner where the process may, else the group alone (one the user belongs to);
        // where neither is allowed the file stays the user's, as a file written anew would.
        const bool given = ::fchown(contents.Get(), replaced.st_uid, replaced.st_gid) == 0 ||
                           ::fchown(contents.Get(), static_cast<uid_t>(-1), replaced.st_gid) == 0;
        static_cast<void>(given);
    }
    const mode_t mode = replaces ? replaced.st_mode & 07777 : 0666 & ~Umask();
    if (::fchmod(contents.Get(), mode) != 0)
        Fail(errno);

    {
        const std::lock_guard lock(Writes().Lock);
        if (Writes().Abandoned)
            Fail("the write was abandoned");
        if (Unnamed())
            PutUnnamedInPlace(replaces);
        else if (::renameat(folder_.Folder.Get(), InFolderName, folder, name) != 0)
            Fail(errno);
        Forget(&folder_);
    }
    // The folder's new entry on disk, so that the file outlives a power cut after the exit.
    const TDescriptor entries(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!entries.Valid())
        Fail(errno);
    if (::fsync(entries.Get()) != 0 && errno != EINVAL)  // EINVAL: a file system that syncs no folders
        Fail(errno);
}

void TFileReplacement::PutUnnamedInPlace(bool replaces)
{
    const int folder = target_.Folder.Get();
    const char* name = target_.Name.c_str();
    // A new file takes its name at once; one to replace is first named privately beside it.
    if (!replaces) {
        if (::linkat(AT_FDCWD, temporary_.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0)
            return;
        if (errno != EEXIST)
            Fail(errno);
    }
    std::string named;
    if (const int error = LinkUnderPrivateName(fd_, folder, named))
        Fail(error);
    if (::renameat(folder, named.c_str(), folder, name) != 0) {
        const int error = errno;
        ::unlinkat(folder, named.c_str(), 0);
        Fail(error);
    }
}

void TFileReplacement::CommitInPlace()
{
    const int from = OpenContents();
    if (from < 0)
        Fail(errno);
    if (::close(std::exchange(fd_, -1)) != 0) {
        const int error = errno;
        ::close(from);
        Fail(error);
    }
    const int to = target_.Kind == TTargetKind::StandardOutput ? STDOUT_FILENO : OpenInPlace(target_);
    const int openError = errno;
    int error = to < 0 ? openError : 0;
    std::vector<char> piece(1 << 16);
    while (error == 0) {
        const ssize_t got = Restarting([&] { return ::read(from, piece.data(), piece.size()); });
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put =
                Restarting([&] { return ::write(to, piece.data() + done, static_cast<std::size_t>(got - done)); });
            if (put < 0)
                error = errno;
            else
                done += put;
        }
    }
    ::close(from);
    if (to >= 0 && to != STDOUT_FILENO && ::close(to) != 0 && error == 0)
        error = errno;
    if (error != 0)
        Fail(error);
}

void TFileReplacement::Fail(int error) const
{
    throw TOutputError(name_, std::strerror(error), error);
}

void TFileReplacement::Fail(const std::string& why) const
{
    throw TOutputError(name_, why);
}

bool AbandonWrites()
{
    const std::lock_guard lock(Writes().Lock);
    Writes().Abandoned = true;
    for (const TWriteFolder* folder : Writes().Folders)
        RemoveWriteFolder(*folder);
    return !Writes().Folders.empty();
}

bool WritesAbandoned()
{
    const std::lock_guard lock(Writes().Lock);
    return Writes().Abandoned;
}
