// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture started with its standard output and error closed ("... >&- 2>&-"): the
// files it and the port library open must not take descriptors 1 and 2, or the summary
// would be written into them (into the port's device, on real hardware).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/capture/CaptureFiles.h"
#include "tests/capture/CaptureProcess.h"
#include "tests/support/Eventually.h"

namespace {

// Every line of the simulated port's log is an event of its own: "OPEN t", "CLOSE t",
// "R addr value t" or "W addr value t".
bool OnlyEventLines(const std::string& log)
{
    std::istringstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        std::istringstream words(line);
        std::string kind;
        std::string address;
        std::string value;
        long long time = -1;
        words >> kind;
        if (kind == "R" || kind == "W")
            words >> address >> value;
        words >> time;
        const bool access = (kind == "R" || kind == "W") && address.rfind("0x", 0) == 0 && value.size() == 4 &&
                            value.rfind("0x", 0) == 0;
        if ((kind != "OPEN" && kind != "CLOSE" && !access) || time < 0 || !words.eof())
            return false;
    }
    return count > 0 && log.back() == '\n';
}

// Runs the demo capture of 200 samples of a script into `output`, with the simulated port's
// log at `log`; closes descriptors 1 and 2 first when `closed`. Returns its exit code.
int CaptureWith(bool closed, const std::string& script, const std::string& output, const std::string& log)
{
    const pid_t child = fork();
    if (child == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (closed) {
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
        } else {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        close(quiet);
        setenv("VANTREL_SIM_STATUS", script.c_str(), 1);
        setenv("VANTREL_SIM_LOG", log.c_str(), 1);
        unsetenv("VANTREL_SIM_BASE");
        execl(DemoCapture.c_str(), DemoCapture.c_str(), "--port", "0x378", "--samples", "200", "--format", "dump", "-o",
              output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClosedStandardDescriptors, TheCaptureWritesItsFileWholeAndNothingGoesIntoTheLogOrTheFile)
{
    TScratchDir scratch;
    const std::string script = scratch.File("status.txt");
    WriteFile(script, "0x40*50 0x48*50 0x08*50 0xC8");
    ASSERT_EQ(CaptureWith(false, script, scratch.File("open.txt"), scratch.File("open.log")), 0);
    ASSERT_EQ(CaptureWith(true, script, scratch.File("closed.txt"), scratch.File("closed.log")), 0);

    EXPECT_EQ(Contents(scratch.File("closed.txt")), Contents(scratch.File("open.txt")));
    const std::string log = Contents(scratch.File("closed.log"));
    EXPECT_TRUE(OnlyEventLines(log)) << log.substr(0, 400);
}

// Starts `argv` with descriptors 0, 1 and 2 closed.
pid_t StartClosed(const std::vector<std::string>& argv, const std::string& script)
{
    const pid_t child = fork();
    if (child == 0) {
        for (int fd = 0; fd <= 2; ++fd)
            close(fd);
        setenv("VANTREL_SIM_STATUS", script.c_str(), 1);
        unsetenv("VANTREL_SIM_LOG");
        unsetenv("VANTREL_SIM_BASE");
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return child;
}

std::string Target(pid_t pid, int fd)
{
    char target[256] = "";
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "(closed)";
}

// Both programs without a window, each caught while it blocks (the capture waiting for a
// trigger that never comes, the export opening a FIFO no one writes): their standard
// descriptors are /dev/null.
TEST(ClosedStandardDescriptors, EachProgramOpensDevNullOnThemFirst)
{
    TScratchDir scratch;
    const std::string script = scratch.File("status.txt");
    WriteFile(script, "0x00");
    const std::string fifo = scratch.File("input.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string exporter = std::string(VANTREL_DEMO_DIR) + "/vantrel-export";
    const std::vector<std::vector<std::string>> programs = {
        {DemoCapture, "--port", "0x378", "--trigger", "3", "--level", "1", "-o", scratch.File("capture.sr")},
        {exporter, "--samplerate", "1000", "-o", scratch.File("export.sr"), fifo},
    };
    for (const auto& argv : programs) {
        SCOPED_TRACE(argv[0]);
        const pid_t child = StartClosed(argv, script);
        const std::string exe = "/proc/" + std::to_string(child) + "/exe";
        const std::filesystem::path program = std::filesystem::canonical(argv[0]);
        ASSERT_TRUE(Eventually(
            [&] {
                std::error_code error;
                return std::filesystem::read_symlink(exe, error) == program;
            },
            std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // to its blocking wait
        for (int fd = 0; fd <= 2; ++fd)
            EXPECT_EQ(Target(child, fd), "/dev/null") << fd;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

// "-o -" with standard output closed at the start would be written into the /dev/null the
// program put there: refused before sampling, for one capture and a recording.
TEST(ClosedStandardDescriptors, AnOutputToAClosedStandardOutputIsRefusedWithExitCode3)
{
    TScratchDir scratch;
    const std::string script = scratch.File("status.txt");
    WriteFile(script, "0x00");
    const std::string log = scratch.File("port.log");
    const std::vector<std::vector<std::string>> cases = {
        {"--samples", "10", "--format", "csv", "-o", "-"},
        {"--continuous", "--interval", "10", "--format", "vcd-timed", "-o", "-"},
        {"--samples", "10", "--format", "csv", "-o", scratch.File("c.csv"), "--times", "-"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0] + " " + arguments.back());
        const std::string errors = scratch.File("errors.txt");
        const pid_t child = fork();
        if (child == 0) {
            const int error = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(error, STDERR_FILENO);
            close(error);
            close(STDOUT_FILENO);
            setenv("VANTREL_SIM_STATUS", script.c_str(), 1);
            setenv("VANTREL_SIM_LOG", log.c_str(), 1);
            unsetenv("VANTREL_SIM_BASE");
            std::vector<char*> args{const_cast<char*>(DemoCapture.c_str())};
            for (const std::string& argument : arguments)
                args.push_back(const_cast<char*>(argument.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        EXPECT_THAT(Contents(errors), testing::HasSubstr("standard output was closed when the program started"));
        EXPECT_FALSE(std::filesystem::exists(log)) << "the port was opened";
        EXPECT_FALSE(std::filesystem::exists(scratch.File("c.csv")));
    }
}

}  // namespace
