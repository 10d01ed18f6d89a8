// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureProcess.h"

#include "sampling/SampleBuffer.h"
#include "tests/capture/CaptureFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

std::vector<std::string> Environment(const std::map<std::string, std::string>& settings)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("VANTREL_SIM_", 0) != 0)
            entries.emplace_back(*e);
    for (const auto& [name, value] : settings)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool IsControlRegister(std::uint32_t port)
{
    for (const std::uint16_t base : {LptBase378, LptBase278, LptBase3BC})
        if (port == ControlRegister(base))
            return true;
    return false;
}

}  // namespace

TCaptureProcess::TCaptureProcess(const std::vector<std::string>& arguments, const std::string& directory,
                                 const std::map<std::string, std::string>& environment, const std::string& program,
                                 const std::string& terminal, int standardError)
    : errorsFile_(errorsDir_.File("stderr")), outputFile_(errorsDir_.File("stdout"))
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = Environment(environment);
    auto argvPointers = Pointers(argv);
    auto envpPointers = Pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (standardError >= 0)
        posix_spawn_file_actions_adddup2(&actions, standardError, STDERR_FILENO);
    else if (terminal.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, terminal.c_str(), O_WRONLY | O_NOCTTY, 0);
    // The child starts with the operator's signals unblocked and at their default, whatever
    // the test runner did.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&interrupt, number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, argvPointers.data(), envpPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(error);
    }
}

TCaptureProcess::~TCaptureProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void TCaptureProcess::Interrupt() const
{
    Send(SIGINT);
}

void TCaptureProcess::Send(int signal) const
{
    if (pid_ > 0)
        kill(pid_, signal);
}

std::vector<std::string> AfterShell(const std::string& script, const std::vector<std::string>& arguments,
                                    const std::string& program)
{
    std::vector<std::string> all = {"-c", script + " && exec \"$0\" \"$@\"", program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

std::string TCaptureProcess::Errors() const
{
    return Contents(errorsFile_);
}

TCaptureResult TCaptureProcess::Wait(std::chrono::seconds timeout)
{
    TCaptureResult result;
    if (pid_ <= 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "vantrel-capture did not end within " << timeout.count() << " s";
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    result.Errors = Errors();
    result.Output = Contents(outputFile_);
    return result;
}

TCaptureResult RunCapture(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::map<std::string, std::string>& environment, const std::string& program)
{
    return TCaptureProcess(arguments, directory, environment, program).Wait();
}

TPortLog ReadPortLog(const std::string& file)
{
    TPortLog log;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (log.Closed)
            log.EventAfterClose = true;
        std::istringstream words(line);
        std::string event;
        words >> event;
        if (event == "OPEN") {
            log.Opened = true;
        } else if (event == "CLOSE") {
            log.Closed = true;
            words >> log.CloseTime;
        } else if (event == "R") {
            std::string address;
            std::string value;
            long long t = 0;
            words >> address >> value >> t;
            const auto port = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
            const auto byte = static_cast<std::uint8_t>(std::stoul(value, nullptr, 16));
            if (IsControlRegister(port)) {
                log.ControlReads.push_back(byte);
                log.ControlReadTimes.push_back(t);
                continue;
            }
            log.ReadAddresses.push_back(port);
            log.Reads.push_back(byte);
            log.ReadTimes.push_back(t);
        } else if (event == "W") {
            std::string address;
            std::string value;
            long long t = 0;
            words >> address >> value >> t;
            log.Writes.push_back({static_cast<std::uint32_t>(std::stoul(address, nullptr, 16)),
                                  static_cast<std::uint8_t>(std::stoul(value, nullptr, 16)), t});
        }
    }
    return log;
}

std::vector<std::string> FilesIn(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::uintmax_t SizeOf(const std::string& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

TTerminal::TTerminal()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    path_ = ptsname(master_);
}

TTerminal::~TTerminal()
{
    if (master_ >= 0)
        close(master_);
}

std::string TTerminal::Read()
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; master_ >= 0 && (n = read(master_, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

std::string StatusScript(const std::vector<std::uint8_t>& samples)
{
    std::string script;
    for (std::size_t i = 0; i < samples.size();) {
        std::size_t run = 1;
        while (i + run < samples.size() && samples[i + run] == samples[i])
            ++run;
        script += std::to_string(samples[i]) + "*" + std::to_string(run) + "\n";
        i += run;
    }
    return script;
}
