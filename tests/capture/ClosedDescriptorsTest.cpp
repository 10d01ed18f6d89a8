// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture started with its standard output and error closed ("... >&- 2>&-"): the
// files it and the port library open must not take descriptors 1 and 2, or the summary
// would be written into them (into the port's device, on real hardware).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/capture/CaptureProcess.h"

namespace {

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
        execl(DemoCapture.c_str(), DemoCapture.c_str(), "--port", "0x378", "--samples", "200", "--format", "dump",
              "-o", output.c_str(), static_cast<char*>(nullptr));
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
    EXPECT_TRUE(std::regex_match(log, std::regex("((OPEN|CLOSE) [0-9]+\n|[RW] 0x[0-9a-f]+ 0x[0-9a-f]{2} [0-9]+\n)+")))
        << log.substr(0, 400);
}

}  // namespace
