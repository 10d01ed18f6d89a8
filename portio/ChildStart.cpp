// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildStart.h"

#include <fcntl.h>
#include <sys/io.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "portio/real/PortBlocks.h"
#include "runtime/Restarting.h"

void GiveBackPortGrants()
{
    for (const TPortBlock& block : LptBlocks)
        ioperm(block.Base, block.Size, 0);
}

bool StartDetachedWithoutPort(const std::string& program, const std::vector<std::string>& arguments)
{
    // Everything the child needs is made before the fork: after it, in a process with
    // threads, only async-signal-safe calls are allowed.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet < 0)
        return false;
    // The exec's failure comes back through the pipe; its success closes it (close-on-exec).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        close(quiet);
        errno = error;
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (fork() == 0) {  // the grandchild, which init adopts
            GiveBackPortGrants();
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execv(argv[0], argv.data());
            const int error = errno;
            (void)!write(report[1], &error, sizeof error);
        }
        _exit(0);
    }
    int error = child < 0 ? errno : 0;
    close(quiet);
    close(report[1]);
    if (child > 0) {
        int status = 0;
        Restarting([&] { return waitpid(child, &status, 0); });
        const ssize_t got = Restarting([&] { return read(report[0], &error, sizeof error); });
        if (got != static_cast<ssize_t>(sizeof error))
            error = 0;
    }
    close(report[0]);
    errno = error;
    return error == 0;
}
