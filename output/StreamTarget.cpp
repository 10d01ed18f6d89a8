// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    const TOutputTarget target = ResolveOutputTarget(name);
    TStreamTarget stream;
    stream.Path = target.Path;
    stream.Force = force;
    switch (target.Kind) {
    case TTargetKind::StandardOutput:
        stream.Descriptor = STDOUT_FILENO;
        break;
    case TTargetKind::InPlace:
        stream.Descriptor = open(target.Path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (stream.Descriptor < 0)
            Fail(target.Path, errno);
        break;
    case TTargetKind::Replaced: {
        struct stat status {};
        const bool exists = lstat(target.Path.c_str(), &status) == 0;
        if (exists && S_ISDIR(status.st_mode))
            Fail(target.Path, EISDIR);
        if (exists && !force)
            RefuseExisting(target.Path);
        RehearseOutputWrite(target.Path);
        return stream;
    }
    }
    stream.RegularFile = IsRegular(stream.Descriptor);
    return stream;
}

void OpenStreamFile(TStreamTarget& target)
{
    if (target.Descriptor >= 0)
        return;
    target.Descriptor = open(target.Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    target.Created = target.Descriptor >= 0;
    if (target.Descriptor < 0 && errno == EEXIST) {
        if (!target.Force)
            RefuseExisting(target.Path);
        target.Descriptor = open(target.Path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    }
    if (target.Descriptor < 0)
        Fail(target.Path, errno);
    target.RegularFile = IsRegular(target.Descriptor);
}

void CloseStreamTarget(TStreamTarget& target, bool remove)
{
    if (target.Descriptor > STDERR_FILENO)
        close(target.Descriptor);
    if (remove && target.Created)
        unlink(target.Path.c_str());
    target.Descriptor = -1;
}
