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

}  // namespace

TStreamTarget OpenStreamTarget(const std::string& name, bool force)
{
    const TOutputTarget target = ResolveOutputTarget(name);
    TStreamTarget stream;
    stream.Path = target.Path;
    switch (target.Kind) {
    case TTargetKind::StandardOutput:
        stream.Descriptor = STDOUT_FILENO;
        break;
    case TTargetKind::InPlace:
        stream.Descriptor = open(target.Path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        break;
    case TTargetKind::Replaced:
        stream.Descriptor = open(target.Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        stream.Created = stream.Descriptor >= 0;
        if (stream.Descriptor < 0 && errno == EEXIST) {
            if (!force)
                throw TOutputError(target.Path +
                                   ": the file exists; a recording writes its file as it goes and would lose it "
                                   "(--force writes over it)");
            stream.Descriptor = open(target.Path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
            // A file the user may not write is replaced by a new one, as far as its folder allows.
            if (stream.Descriptor < 0 && errno == EACCES && unlink(target.Path.c_str()) == 0) {
                stream.Descriptor = open(target.Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
                stream.Created = stream.Descriptor >= 0;
            }
        }
        break;
    }
    if (stream.Descriptor < 0)
        Fail(target.Path, errno);
    stream.RegularFile = IsRegular(stream.Descriptor);
    return stream;
}

void CloseStreamTarget(TStreamTarget& target, bool remove)
{
    if (target.Descriptor > STDERR_FILENO)
        close(target.Descriptor);
    if (remove && target.Created)
        unlink(target.Path.c_str());
    target.Descriptor = -1;
}
