// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starts a program as another user (the way a login would: groups cleared, group and user
// ids set, no capability kept) with an environment of the test's choosing and its standard
// output and error in a file, and waits for it with a time-out that only catches a hang.
// Root only.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

inline constexpr uid_t NobodyId = 65534;  // the user nobody and the group nogroup on Debian

// The program's wait status; -1 when it could not be started or did not end in time.
inline int RunAsUser(uid_t user, gid_t group, const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, const std::string& outputFile,
                     std::chrono::seconds timeOut = std::chrono::seconds(60))
{
    const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0)
        return -1;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        close(output);
        return -1;
    }
    if (child == 0) {
        if (dup2(output, STDOUT_FILENO) >= 0 && dup2(output, STDERR_FILENO) >= 0 && setgroups(0, nullptr) == 0 &&
            setresgid(group, group, group) == 0 && setresuid(user, user, user) == 0)
            execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(output);
    const auto deadline = std::chrono::steady_clock::now() + timeOut;
    for (int status = 0;;) {
        if (waitpid(child, &status, WNOHANG) == child)
            return status;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
