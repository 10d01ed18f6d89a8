// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildStart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "portio/real/PortBlocks.h"
#include "runtime/MonotonicClock.h"
#include "runtime/Restarting.h"

void GiveBackPortGrants()
{
    for (const TPortBlock& block : LptBlocks)
        ioperm(block.Base, block.Size, 0);
}

namespace {

// Everything below runs in a child of a process with threads: system calls only.

// The watcher's report: the one descriptor it keeps.
constexpr int WatchReport = 3;

// Waits up to `milliseconds` for `child` to end; writes its wait status to the watch's
// report if it did. A signal ends the wait early, as if the time had passed.
void WatchChild(pid_t child, long milliseconds)
{
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (ended < 0)
        return;  // a kernel without pidfds: no watch, as if it ran on
    const std::int64_t deadline = MonotonicNs() + milliseconds * 1'000'000;
    pollfd wait{ended, POLLIN, 0};
    for (std::int64_t left = milliseconds; left > 0; left = (deadline - MonotonicNs() + 999'999) / 1'000'000) {
        if (poll(&wait, 1, static_cast<int>(left)) != 0)
            break;
    }
    int status = 0;
    if (Restarting([&] { return waitpid(child, &status, WNOHANG); }) == child)
        (void)!write(WatchReport, &status, sizeof status);
}

[[noreturn]] void RunDetached(char* const argv[], int quiet, int startReport, int watchReport, long watchLength)
{
    setsid();
    const pid_t program = fork();
    if (program == 0) {  // the program's process, which init adopts
        GiveBackPortGrants();
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // Nothing else of ours reaches it: no lock, no window system connection.
        syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        execv(argv[0], argv);
    }
    if (program <= 0) {  // the fork's or the exec's failure
        const int error = errno;
        (void)!write(startReport, &error, sizeof error);
        _exit(127);
    }
    close(startReport);  // its close-on-exec copy is then the last: its exec ends the start's report
    if (watchReport >= 0) {
        // It may outlive the window: it holds nothing of it but its report.
        dup2(watchReport, WatchReport);
        syscall(SYS_close_range, WatchReport + 1U, ~0U, 0U);
        WatchChild(program, watchLength);
    }
    _exit(0);
}

}  // namespace

TEarlyEndWatch::~TEarlyEndWatch()
{
    End();
}

void TEarlyEndWatch::End()
{
    if (watcher_ > 0) {
        kill(watcher_, SIGKILL);  // the watcher alone, by its pid: the program goes on
        Restarting([&] { return waitpid(watcher_, nullptr, 0); });
        watcher_ = -1;
    }
    if (report_ >= 0) {
        close(report_);
        report_ = -1;
    }
}

std::optional<int> TEarlyEndWatch::Outcome()
{
    int status = 0;
    const ssize_t got = report_ < 0 ? 0 : Restarting([&] { return read(report_, &status, sizeof status); });
    End();
    if (got != static_cast<ssize_t>(sizeof status))
        return std::nullopt;
    return status;
}

bool StartDetachedWithoutPort(const std::string& program, const std::vector<std::string>& arguments,
                              TEarlyEndWatch* watch)
{
    // Everything the child needs is made before the fork: after it, in a process with
    // threads, only async-signal-safe calls are allowed.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (watch)
        watch->End();
    // The exec's failure comes back through one pipe; its success closes it (close-on-exec).
    // The watch's outcome comes through the other.
    int start[2] = {-1, -1};
    int early[2] = {-1, -1};
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto closeAll = [&] {
        for (const int fd : {quiet, start[0], start[1], early[0], early[1]})
            if (fd >= 0)
                close(fd);
    };
    if (quiet < 0 || pipe2(start, O_CLOEXEC) != 0 || (watch && pipe2(early, O_CLOEXEC) != 0)) {
        const int error = errno;
        closeAll();
        errno = error;
        return false;
    }
    const long watchLength = watch ? static_cast<long>(watch->Length().count()) : 0;
    const pid_t child = fork();
    if (child == 0)
        RunDetached(argv.data(), quiet, start[1], early[1], watchLength);
    if (child < 0) {
        const int error = errno;
        closeAll();
        errno = error;
        return false;
    }
    close(quiet);
    close(start[1]);
    if (early[1] >= 0)
        close(early[1]);
    int error = 0;
    if (Restarting([&] { return read(start[0], &error, sizeof error); }) != static_cast<ssize_t>(sizeof error))
        error = 0;
    close(start[0]);
    if (error == 0 && watch) {
        watch->report_ = early[0];
        watch->watcher_ = child;
    } else {
        Restarting([&] { return waitpid(child, nullptr, 0); });
        if (early[0] >= 0)
            close(early[0]);
    }
    errno = error;
    return error == 0;
}
