// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "output/OutputError.h"
#include "output/OutputTarget.h"

namespace {

[[noreturn]] void Fail(const std::string& path, int error)
{
    throw TOutputError(path + ": " + std::strerror(error));
}

bool IsRegular(int descriptor)
{
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

[[noreturn]] void RefuseExisting(const std::string& path)
{
    throw TOutputError(path +
                       ": the file exists; a recording writes its file as it goes and would lose it "
                       "(--force writes over it)");
}

}  // namespace

TStreamTarget PrepareStreamTarget(const std::string& name, bool force)
{
    TOutputTarget target = ResolveOutputTarget(name);
    TStreamTarget stream;
    stream.Path = target.Path;
    stream.Force = force;
    stream.Name = target.Name;
    switch (target.Kind) {
        case TTargetKind::StandardOutput:
            stream.Descriptor = STDOUT_FILENO;
            break;
        case TTargetKind::InPlace:
            stream.Descriptor =
                openat(target.Folder.Get(), target.Name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
            if (stream.Descriptor < 0)
                Fail(target.Path, errno);
            break;
        case TTargetKind::Replaced: {
            struct stat status {};
            const bool exists = fstatat(target.Folder.Get(), target.Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
            if (exists && S_ISDIR(status.st_mode))
                Fail(target.Path, EISDIR);
            if (exists && !force)
                RefuseExisting(target.Path);
            RehearseOutputWrite(target.Path, force);
            stream.Folder = std::move(target.Folder);
            return stream;
        }
    }
    stream.RegularFile = IsRegular(stream.Descriptor);
    stream.Folder = std::move(target.Folder);
    return stream;
}

void OpenStreamFile(TStreamTarget& target)
{
    if (target.Descriptor >= 0)
        return;
    const int folder = target.Folder.Get();
    const char* name = target.Name.c_str();
    target.Descriptor = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    target.Created = target.Descriptor >= 0;
    if (target.Descriptor < 0 && errno == EEXIST) {
        if (!target.Force)
            RefuseExisting(target.Path);
        target.Descriptor = openat(folder, name, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        // A file the user may not write is replaced by a new one, as far as its folder allows.
        if (target.Descriptor < 0 && errno == EACCES && unlinkat(folder, name, 0) == 0) {
            target.Descriptor =
                openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
            target.Created = target.Descriptor >= 0;
        }
    }
    if (target.Descriptor < 0)
        Fail(target.Path, errno);
    target.RegularFile = IsRegular(target.Descriptor);
}

void CloseStreamTarget(TStreamTarget& target, bool remove)
{
    // Removed only while its name still names the file written.
    struct stat written {};
    struct stat named {};
    if (remove && target.Created && fstat(target.Descriptor, &written) == 0 &&
        fstatat(target.Folder.Get(), target.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        written.st_ino == named.st_ino && written.st_dev == named.st_dev)
        unlinkat(target.Folder.Get(), target.Name.c_str(), 0);
    if (target.Descriptor > STDERR_FILENO)
        close(target.Descriptor);
    target.Descriptor = -1;
}
