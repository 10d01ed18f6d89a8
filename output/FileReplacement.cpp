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

#include "runtime/Restarting.h"
#include "output/OutputError.h"
#include "output/PrivateFolder.h"

namespace {

// The private folders of the writes in progress, for AbandonWrites.
struct TWritesInProgress {
    std::mutex Lock;
    std::vector<const std::string*> Folders;
    bool Abandoned = false;
};

TWritesInProgress& Writes()
{
    static TWritesInProgress writes;
    return writes;
}

void Forget(const std::string* folder)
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

// Where the bytes of a target written in place go: a descriptor to close afterwards, or -1
// and errno.
int OpenInPlace(const TOutputTarget& target)
{
    if (!target.Socket)
        return Restarting([&] { return ::open(target.Path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (target.Path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::copy(target.Path.begin(), target.Path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

TFileReplacement::TFileReplacement(std::string target, bool force) : name_(std::move(target))
{
    target_ = ResolveOutputTarget(name_);
    try {
        if (target_.Kind == TTargetKind::Replaced) {
            struct stat status {};
            const bool exists = ::stat(target_.Path.c_str(), &status) == 0;
            if (exists && S_ISDIR(status.st_mode))
                Fail(EISDIR);
            if (const int error = exists && !force ? WriteProtection(target_.Path) : 0)
                Fail(error);
        }
        {
            const std::lock_guard lock(Writes().Lock);
            if (Writes().Abandoned)
                Fail("the write was abandoned");
            const std::string in = target_.Kind == TTargetKind::Replaced ? FolderOf(target_.Path) : TemporaryDirectory();
            if (const int error = MakePrivateFolder(in, folder_))
                Fail(error);
            Writes().Folders.push_back(&folder_);
        }
        // A short name: a writer may make its own temporary file beside it, named after it.
        temporary_ = folder_ + "/output";
        fd_ = Restarting([this] { return ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
        if (fd_ < 0)
            Fail(errno);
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
    if (folder_.empty())
        return;
    const std::lock_guard lock(Writes().Lock);
    Forget(&folder_);
    RemovePrivateFolder(folder_);
    folder_.clear();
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

void TFileReplacement::Commit()
{
    // The descriptor is gone whatever close reports; a late write error shows here.
    if (::close(std::exchange(fd_, -1)) != 0)
        Fail(errno);
    if (target_.Kind == TTargetKind::Replaced)
        CommitReplacement();
    else
        CommitInPlace();
}

void TFileReplacement::CommitReplacement()
{
    // Opened by name: a writer may have put a file of its own in the temporary's place.
    const int contents = Restarting([this] { return ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC); });
    if (contents < 0)
        Fail(errno);
    const int synced = ::fsync(contents);
    const int syncError = errno;
    ::close(contents);
    if (synced != 0)
        Fail(syncError);

    // The replaced file's owner, group and mode; a new file's as a shell's redirection gives them.
    struct stat replaced {};
    const bool replaces = ::stat(target_.Path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    if (replaces && (replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid())) {
        // The owner where the process may, else the group alone (one the user belongs to);
        // where neither is allowed the file stays the user's, as a file written anew would.
        const bool given = ::chown(temporary_.c_str(), replaced.st_uid, replaced.st_gid) == 0 ||
                           ::chown(temporary_.c_str(), static_cast<uid_t>(-1), replaced.st_gid) == 0;
        static_cast<void>(given);
    }
    const mode_t mode = replaces ? replaced.st_mode & 07777 : 0666 & ~Umask();
    if (::chmod(temporary_.c_str(), mode) != 0)
        Fail(errno);

    {
        const std::lock_guard lock(Writes().Lock);
        if (Writes().Abandoned)
            Fail("the write was abandoned");
        if (::rename(temporary_.c_str(), target_.Path.c_str()) != 0)
            Fail(errno);
        Forget(&folder_);
    }
    // The folder's new entry on disk, so that the file outlives a power cut after the exit.
    const int folder = ::open(FolderOf(target_.Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        Fail(errno);
    const int folderSynced = ::fsync(folder);
    const int folderError = errno;
    ::close(folder);
    if (folderSynced != 0 && folderError != EINVAL)  // EINVAL: a file system that syncs no folders
        Fail(folderError);
}

void TFileReplacement::CommitInPlace()
{
    const int from = Restarting([this] { return ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC); });
    if (from < 0)
        Fail(errno);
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
            const ssize_t put = Restarting([&] { return ::write(to, piece.data() + done, static_cast<std::size_t>(got - done)); });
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
    for (const std::string* folder : Writes().Folders)
        RemovePrivateFolder(*folder);
    return !Writes().Folders.empty();
}

bool WritesAbandoned()
{
    const std::lock_guard lock(Writes().Lock);
    return Writes().Abandoned;
}
