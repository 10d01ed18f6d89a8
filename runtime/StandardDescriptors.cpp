// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandardDescriptors.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

TClosedDescriptors OpenStandardDescriptors()
{
    TClosedDescriptors closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one, since those below it are open.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null != fd)
            std::_Exit(1);
        closed |= 1u << fd;
    }
    return closed;
}

int AboveStandardDescriptors(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

int OpenAboveStandardDescriptors(const char* path, int flags, unsigned mode)
{
    return AboveStandardDescriptors(open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode)));
}
