// SPDX-License-Identifier: GPL-3.0-or-later
// The programs with a file capability, as README's `setcap cap_sys_rawio+ep` gives them,
// started by the user nobody with QT_PLUGIN_PATH and QT_STYLE_OVERRIDE pointing at a style
// plugin of that user's (CapabilityRecorderStyle.cpp): the port library is opened while the
// capability is held, and the plugin's code runs without any capability.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/portio/PortTestSupport.h"
#include "tests/support/FileCapability.h"
#include "tests/support/RunAsUser.h"

namespace {

using testing::ElementsAre;

class PrivilegedStart : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (const std::string why = WhyNoFileCapabilityHere(scratch.Path()); !why.empty())
            GTEST_SKIP() << why;
        // Root's and writable by root alone, as a program with privilege needs its folder.
        chmod(scratch.Path().c_str(), 0755);
    }

    TScratchDir scratch;
};

// This process's environment for the sanitizers, plus what the run sets.
std::vector<std::string> ProgramEnvironment(std::vector<std::string> variables)
{
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            variables.push_back(std::string(name) + '=' + value);
    return variables;
}

TEST_P(PrivilegedStart, AStylePluginOnTheUsersPluginPathRunsWithoutAnyCapability)
{
    const std::string program = scratch.File(GetParam());
    std::filesystem::copy_file(std::string(VANTREL_BIN_DIR) + '/' + GetParam(), program);
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), scratch.Path());
    ASSERT_TRUE(SetFileCapability(program, CAP_SYS_RAWIO));

    const std::string runtime = scratch.File("runtime");  // Qt's, which it would otherwise make in /tmp
    std::filesystem::create_directory(runtime);
    ASSERT_EQ(chown(runtime.c_str(), NobodyId, NobodyId), 0);
    chmod(runtime.c_str(), 0700);
    const std::string record = scratch.File("capabilities.txt");
    WriteFile(record, "");  // made beforehand and given to nobody, who appends to it
    ASSERT_EQ(chown(record.c_str(), NobodyId, NobodyId), 0);
    const std::string output = scratch.File("output.txt");
    const int status =
        RunAsUser(NobodyId, NobodyId, {program},
                  ProgramEnvironment({"QT_QPA_PLATFORM=offscreen", std::string("QT_PLUGIN_PATH=") + PLUGIN_DIR,
                                      "QT_STYLE_OVERRIDE=capabilityrecorder", "XDG_RUNTIME_DIR=" + runtime,
                                      "VANTREL_CAPS_RECORD=" + record}),
                  output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(ReadLines(record), ElementsAre("port-open 0000000000020000 0000000000020000 euid=65534",
                                               "plugin 0000000000000000 0000000000000000 euid=65534"))
        << "the program said: " << testing::PrintToString(ReadLines(output));
}

INSTANTIATE_TEST_SUITE_P(Programs, PrivilegedStart, testing::Values("vantrel31", "vantrel"));

}  // namespace
