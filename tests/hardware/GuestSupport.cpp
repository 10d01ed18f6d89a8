// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuestSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

bool KeepOnlyRawio()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    data[CAP_SYS_RAWIO / 32].effective = data[CAP_SYS_RAWIO / 32].permitted = 1u << (CAP_SYS_RAWIO % 32);
    return syscall(SYS_capset, &header, data) == 0;
}

// Root keeps its capabilities across the change of user only with PR_SET_KEEPCAPS; then all
// but CAP_SYS_RAWIO go.
bool BecomeUser(const TIdentity& identity)
{
    if (identity.Root)
        return true;
    if (identity.KeepRawio && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        return false;
    if (setgroups(identity.Groups.size(), identity.Groups.data()) != 0 ||
        setresgid(GuestUser, GuestUser, GuestUser) != 0 || setresuid(GuestUser, GuestUser, GuestUser) != 0)
        return false;
    return !identity.KeepRawio || KeepOnlyRawio();
}

}  // namespace

pid_t StartChild(const TIdentity& identity, const std::function<int()>& run, int errorFd)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (errorFd >= 0)
        dup2(errorFd, STDERR_FILENO);
    int code = 2;
    if (BecomeUser(identity))
        code = run();
    else
        std::printf("  cannot take the identity: %s\n", std::strerror(errno));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

int WaitForChild(pid_t child, int timeOutMs)
{
    const long long deadline = NowNs() + timeOutMs * 1000000LL;
    for (int status = 0;;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            if (WIFSIGNALED(status))
                std::printf("  the child ended by signal %d\n", WTERMSIG(status));
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (NowNs() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ReadAll(int fd)
{
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

bool InChild(const TIdentity& identity, const std::function<bool()>& check, std::string* errors)
{
    int pipeEnds[2] = {-1, -1};
    if (errors != nullptr && pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    const pid_t child = StartChild(
        identity, [&] { return check() ? 0 : 1; }, pipeEnds[1]);
    if (errors != nullptr) {
        close(pipeEnds[1]);
        *errors = ReadAll(pipeEnds[0]);
        close(pipeEnds[0]);
    }
    return child > 0 && WaitForChild(child, 60000) == 0;
}

bool LoadModule(const char* name, const char* parameters)
{
    const std::string path = std::string(GuestModuleDir) + '/' + name + ".ko";
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || syscall(SYS_finit_module, file, parameters, 0) != 0) {
        std::printf("  module %s not loaded: %s\n", name, std::strerror(errno));
        if (file >= 0)
            close(file);
        return false;
    }
    close(file);
    return true;
}

bool WaitForFile(const char* path)
{
    for (int tries = 0; tries < 500; ++tries) {
        struct stat file {};
        if (stat(path, &file) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("  %s never appeared\n", path);
    return false;
}

std::uint64_t EffectiveCapabilities()
{
    std::uint64_t mask = ~std::uint64_t{0};
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        for (char line[256]; std::fgets(line, sizeof line, status) != nullptr;) {
            unsigned long long value = 0;
            if (std::sscanf(line, "CapEff: %llx", &value) == 1)
                mask = value;
        }
        std::fclose(status);
    }
    return mask;
}

long long NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}
