// SPDX-License-Identifier: GPL-3.0-or-later
// The port component against fake port libraries placed in DriverPath: what counts as a
// usable library, that every failure leaves nothing loaded and says why on standard error,
// and when the port is closed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "portio/PortEntryPoints.h"
#include "portio/TDLPortIO.h"
#include "tests/portio/FakePortByte.h"
#include "tests/portio/PortTestSupport.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class TDLPortIOTest : public testing::Test {
protected:
    void SetUp() override { setenv("VANTREL_FAKE_PORT_LOG", Log().c_str(), 1); }
    void TearDown() override { unsetenv("VANTREL_FAKE_PORT_LOG"); }

    std::string Log() const { return scratch.File("events.log"); }
    std::vector<std::string> Events() const { return ReadLines(Log()); }

    // A component whose DriverPath holds a copy of the fake library `name`.
    std::unique_ptr<TDLPortIO> OpenWith(const std::string& name)
    {
        libraryCopy = PlaceAsPortLibrary(FakeLibrary(name), scratch.Path());
        return OpenIn(scratch.Path());
    }

    // Opens a component with `driverPath` and keeps what the open wrote on standard error.
    std::unique_ptr<TDLPortIO> OpenIn(const std::string& driverPath)
    {
        auto port = std::make_unique<TDLPortIO>();
        port->DriverPath = driverPath;
        testing::internal::CaptureStderr();
        port->OpenDriver();
        openErrors = testing::internal::GetCapturedStderr();
        return port;
    }

    TScratchDir scratch;
    std::string libraryCopy;
    std::string openErrors;
};

TEST_F(TDLPortIOTest, ALibraryWithEverythingThatGrantsAccessIsActiveAndHandsOutItsByteRead)
{
    const auto port = OpenWith("fake_port_full");
    ASSERT_TRUE(port->ActiveHW());
    ASSERT_NE(port->ReadPortUchar(), nullptr);
    EXPECT_EQ(port->ReadPortUchar()(0x379), FakePortByte(0x379));
    EXPECT_EQ(port->ReadPortUchar()(0x27A), FakePortByte(0x27A));
    EXPECT_THAT(Events(), ElementsAre("LOAD", "OPEN"));
    EXPECT_EQ(openErrors, "");
}

TEST_F(TDLPortIOTest, DestroyingAnActiveComponentClosesThePortAndUnloadsTheLibrary)
{
    OpenWith("fake_port_full").reset();
    EXPECT_THAT(Events(), ElementsAre("LOAD", "OPEN", "CLOSE"));
    EXPECT_FALSE(IsLoaded(libraryCopy));
}

TEST_F(TDLPortIOTest, ASecondOpenOfAnActiveComponentAsksForNothingMore)
{
    const auto port = OpenWith("fake_port_full");
    port->OpenDriver();
    EXPECT_TRUE(port->ActiveHW());
    EXPECT_THAT(Events(), ElementsAre("LOAD", "OPEN"));
}

TEST_F(TDLPortIOTest, RefusedAccessLeavesItInactiveUnloadedAndNeverClosed)
{
    auto port = OpenWith("fake_port_refusing");
    EXPECT_FALSE(port->ActiveHW());
    EXPECT_EQ(port->ReadPortUchar(), nullptr);
    EXPECT_FALSE(IsLoaded(libraryCopy));
    port.reset();
    EXPECT_THAT(Events(), ElementsAre("LOAD", "OPEN"));
}

TEST_F(TDLPortIOTest, ATrailingSlashInDriverPathFindsTheSameLibrary)
{
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), scratch.Path());
    EXPECT_TRUE(OpenIn(scratch.Path() + '/')->ActiveHW());
}

// One case per entry point: a library without it is never asked for access.
class MissingEntryPoint : public TDLPortIOTest, public testing::WithParamInterface<const char*> {};

TEST_P(MissingEntryPoint, LeavesItInactiveTheLibraryUnloadedAndNamesTheEntryPoint)
{
    const auto port = OpenWith(std::string("fake_port_lacking_") + GetParam());
    EXPECT_FALSE(port->ActiveHW());
    EXPECT_EQ(port->ReadPortUchar(), nullptr);
    EXPECT_FALSE(IsLoaded(libraryCopy));
    EXPECT_THAT(Events(), ElementsAre("LOAD"));
    EXPECT_EQ(openErrors, "port library: " + libraryCopy + ": lacks " + GetParam() + "\n");
}

INSTANTIATE_TEST_SUITE_P(EachOfTheTwelve, MissingEntryPoint, testing::ValuesIn(PortEntryPointNames),
                         [](const testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

// The access routines are optional: without an open, a library holds access once loaded;
// without a close, there is nothing to give back.
struct TAccessRoutines {
    const char* Library;
    std::vector<std::string> EventsWhileOpen;
    std::vector<std::string> EventsAfterDestruction;
};

std::ostream& operator<<(std::ostream& out, const TAccessRoutines& routines)
{
    return out << routines.Library;
}

class OptionalAccessRoutines : public TDLPortIOTest, public testing::WithParamInterface<TAccessRoutines> {};

TEST_P(OptionalAccessRoutines, ALibraryWithoutThemOpensAndCallsOnlyWhatItHas)
{
    auto port = OpenWith(GetParam().Library);
    ASSERT_TRUE(port->ActiveHW()) << openErrors;
    EXPECT_EQ(port->ReadPortUchar()(0x379), FakePortByte(0x379));
    EXPECT_EQ(Events(), GetParam().EventsWhileOpen);
    port.reset();
    EXPECT_EQ(Events(), GetParam().EventsAfterDestruction);
    EXPECT_FALSE(IsLoaded(libraryCopy));
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, OptionalAccessRoutines,
    testing::Values(TAccessRoutines{"fake_port_twelve", {"LOAD"}, {"LOAD"}},
                    TAccessRoutines{"fake_port_lacking_VantrelPortOpen", {"LOAD"}, {"LOAD", "CLOSE"}},
                    TAccessRoutines{"fake_port_lacking_VantrelPortClose", {"LOAD", "OPEN"}, {"LOAD", "OPEN"}},
                    TAccessRoutines{
                        "fake_port_lacking_VantrelPortPresent", {"LOAD", "OPEN"}, {"LOAD", "OPEN", "CLOSE"}}),
    [](const testing::TestParamInfo<TAccessRoutines>& param) { return std::string(param.param.Library); });

// The presence check is the library's, asked only when the program asks; a library without
// one holds its port for good, and a closed port is never present.
TEST_F(TDLPortIOTest, PortPresentAsksTheLibraryEachTimeAndOnlyThen)
{
    auto port = OpenWith("fake_port_full");
    ASSERT_TRUE(port->ActiveHW()) << openErrors;
    EXPECT_THAT(Events(), ElementsAre("LOAD", "OPEN"));
    EXPECT_TRUE(port->PortPresent());
    EXPECT_TRUE(port->PortPresent());
    EXPECT_THAT(Events(), ElementsAre("LOAD", "OPEN", "PRESENT", "PRESENT"));
    EXPECT_FALSE(TDLPortIO().PortPresent());
}

TEST_F(TDLPortIOTest, ALibraryWithoutThePresenceCheckHoldsItsPortForGood)
{
    const auto port = OpenWith("fake_port_lacking_VantrelPortPresent");
    ASSERT_TRUE(port->ActiveHW()) << openErrors;
    EXPECT_TRUE(port->PortPresent());
}

// Files named DLPortIO.so in DriverPath that are no port library at all.
struct TBrokenLibrary {
    const char* Name;
    void (*Make)(const std::string& file);
    const char* Why;  // what standard error says after the file's path
};

std::ostream& operator<<(std::ostream& out, const TBrokenLibrary& file)
{
    return out << file.Name;
}

class BrokenLibrary : public TDLPortIOTest, public testing::WithParamInterface<TBrokenLibrary> {};

TEST_P(BrokenLibrary, FailsTheOpenCleanly)
{
    if (geteuid() == 0 && std::string(GetParam().Name) == "Unreadable")
        GTEST_SKIP() << "root reads a file whatever its mode";
    GetParam().Make(scratch.File("DLPortIO.so"));
    const auto port = OpenIn(scratch.Path());
    EXPECT_FALSE(port->ActiveHW());
    EXPECT_EQ(port->ReadPortUchar(), nullptr);
    EXPECT_THAT(openErrors, HasSubstr("port library: " + scratch.File("DLPortIO.so") + ": " + GetParam().Why));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenLibrary,
    testing::Values(TBrokenLibrary{"Empty", [](const std::string& f) { WriteFile(f, ""); }, "file too short"},
                    TBrokenLibrary{
                        "Text",
                        [](const std::string& f) { WriteFile(f, std::string(80, '#') + "\nnot a shared object\n"); },
                        "invalid ELF header"},
                    TBrokenLibrary{"TruncatedElf",
                                   [](const std::string& f) {
                                       WriteFile(f, std::string("\x7f"
                                                                "ELF\x02\x01\x01",
                                                                7));
                                   },
                                   "file too short"},
                    TBrokenLibrary{"Directory", [](const std::string& f) { std::filesystem::create_directory(f); },
                                   "not a regular file"},
                    TBrokenLibrary{"Fifo", [](const std::string& f) { mkfifo(f.c_str(), 0644); }, "not a regular file"},
                    TBrokenLibrary{"Unreadable",
                                   [](const std::string& f) {
                                       std::filesystem::copy_file(FakeLibrary("fake_port_full"), f);
                                       chmod(f.c_str(), 0);
                                   },
                                   "cannot open shared object file: Permission denied"}),
    [](const testing::TestParamInfo<TBrokenLibrary>& param) { return std::string(param.param.Name); });

}  // namespace
