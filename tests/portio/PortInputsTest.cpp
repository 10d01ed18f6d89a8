// SPDX-License-Identifier: GPL-3.0-or-later
// The data and control lines as inputs (TPortInputs) on the simulated port, whose log shows
// every write, and against fake libraries for the answers it cannot give: which writes a
// capture makes for each choice of lines, that it puts the control register back once on
// every end, and the refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "portio/PortInputs.h"
#include "tests/portio/SimPortSupport.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

class PortInputsTest : public SimulatedPortTest {
protected:
    std::string Log() const { return scratch.File("port.log"); }

    // The log's lines without their times.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> events;
        for (const std::string& line : ReadLines(Log())) {
            std::string event;
            long long t = 0;
            EXPECT_TRUE(SplitLogLine(line, event, t)) << line;
            events.push_back(event);
        }
        return events;
    }
};

struct TGroupsCase {
    const char* Name;
    TInputGroups Groups;
    const char* Written;  // the control register's value the start writes; nullptr: none
};

// The control register holds 0xC1 before the capture (/STROBE pulled low, bits 6 and 7
// set): the start keeps what the lines asked for do not change, the end writes 0xC1 back.
TEST_F(PortInputsTest, TheStartWritesTheControlRegisterOnceAndTheEndWritesBackWhatItRead)
{
    const TGroupsCase cases[] = {
        {"status only", {false, false}, nullptr},
        {"data", {true, false}, "W 0x37a 0xe1"},
        {"control", {false, true}, "W 0x37a 0xc4"},
        {"data and control", {true, true}, "W 0x37a 0xe4"},
    };
    for (const TGroupsCase& c : cases) {
        SCOPED_TRACE(c.Name);
        UseScript("0x40");
        Set("VANTREL_SIM_LOG", Log());
        WriteFile(Log(), "");
        {
            const auto port = OpenSimulatedPort();
            ASSERT_TRUE(port->ActiveHW());
            port->WritePortUchar()(0x37A, 0xC1);
            TPortInputs inputs(*port, 0x378, c.Groups);
            EXPECT_THAT(inputs.Refusal(), IsEmpty());
            const TPortRead read = port->ReadPortUchar();
            read(0x379);
            read(0x378);
        }
        std::vector<std::string> expected = {"OPEN", "W 0x37a 0xc1"};
        if (c.Written != nullptr)
            expected.insert(expected.end(), {"R 0x37a 0xc1", c.Written});
        expected.insert(expected.end(), {"R 0x379 0x40", c.Groups.Data ? "R 0x378 0xff" : "R 0x378 0x00"});
        if (c.Written != nullptr)
            expected.emplace_back("W 0x37a 0xc1");
        expected.emplace_back("CLOSE");
        EXPECT_THAT(Events(), ElementsAreArray(expected));
    }
}

TEST_F(PortInputsTest, AnExplicitRestoreWritesBackOnceAndTheEndThenWritesNothing)
{
    UseScript("0x40");
    Set("VANTREL_SIM_LOG", Log());
    {
        const auto port = OpenSimulatedPort();
        ASSERT_TRUE(port->ActiveHW());
        TPortInputs inputs(*port, 0x278, {true, true});
        port->ReadPortUchar()(0x279);
        inputs.Restore();
        inputs.Restore();
        port->ReadPortUchar()(0x279);
    }
    EXPECT_THAT(Events(), ElementsAreArray({"OPEN", "R 0x27a 0x00", "W 0x27a 0x24", "R 0x279 0x40", "W 0x27a 0x00",
                                            "R 0x279 0x40", "CLOSE"}));
}

// The data lines are read from the data script once the start has set the direction bit.
TEST_F(PortInputsTest, AfterTheStartTheDataRegisterReadsTheLines)
{
    UseScript("0x40");
    const std::string data = scratch.File("data.txt");
    WriteFile(data, "0x01 0x02");
    Set("VANTREL_SIM_DATA", data);
    const auto port = OpenSimulatedPort();
    ASSERT_TRUE(port->ActiveHW());
    const TPortRead read = port->ReadPortUchar();
    {
        TPortInputs inputs(*port, 0x378, {true, false});
        EXPECT_EQ(read(0x378), 0x01);
        EXPECT_EQ(read(0x378), 0x02);
    }
    EXPECT_EQ(read(0x378), 0x00) << "the latch again after the end";
}

TEST_F(PortInputsTest, APortThatIsNotBidirectionalIsRefusedNamingTheBiosSettingAndNothingIsWritten)
{
    UseScript("0x40");
    Set("VANTREL_SIM_MODES", "PCSPP,EPP");
    Set("VANTREL_SIM_LOG", Log());
    {
        const auto port = OpenSimulatedPort();
        ASSERT_TRUE(port->ActiveHW());
        for (const TInputGroups groups : {TInputGroups{true, false}, TInputGroups{true, true}}) {
            TPortInputs inputs(*port, 0x378, groups);
            EXPECT_EQ(inputs.Refusal(),
                      "the data lines cannot be read at 0x378: the port is not bidirectional and "
                      "reads back its own data latch; set the parallel port's mode in the BIOS "
                      "setup to PS/2 (bidirectional), EPP or ECP");
        }
        TPortInputs control(*port, 0x378, {false, true});
        EXPECT_THAT(control.Refusal(), IsEmpty()) << "the control lines need no bidirectional port";
        control.Restore();
    }
    EXPECT_THAT(Events(), ElementsAreArray({"OPEN", "R 0x37a 0x00", "W 0x37a 0x04", "W 0x37a 0x00", "CLOSE"}));
}

TEST_F(PortInputsTest, ABaseTheSimulatedPortDoesNotAnswerIsRefused)
{
    Set("VANTREL_SIM_BASE", "0x278");
    const auto port = OpenSimulatedPort();
    ASSERT_TRUE(port->ActiveHW());
    TPortInputs inputs(*port, 0x378, {false, true});
    EXPECT_EQ(inputs.Refusal(), "the port library holds no port at 0x378");
}

// The answers only the real library gives, from a fake one (FakePortLibrary.cpp): through
// ppdev the control lines are refused naming direct I/O; a library without VantrelPortInputs
// refuses every group beyond the status lines; with the status lines alone it is not asked.
class PortInputsOfAFakeLibrary : public testing::Test {
protected:
    void SetUp() override { setenv("VANTREL_FAKE_PORT_LOG", scratch.File("events.log").c_str(), 1); }
    void TearDown() override
    {
        unsetenv("VANTREL_FAKE_PORT_LOG");
        unsetenv("VANTREL_FAKE_PORT_INPUTS");
    }

    std::unique_ptr<TDLPortIO> OpenWith(const std::string& name)
    {
        PlaceAsPortLibrary(FakeLibrary(name), scratch.Path());
        auto port = std::make_unique<TDLPortIO>();
        port->DriverPath = scratch.Path();
        port->OpenDriver();
        return port;
    }

    TScratchDir scratch;
};

TEST_F(PortInputsOfAFakeLibrary, ControlLinesThroughPpdevAreRefusedNamingDirectIO)
{
    setenv("VANTREL_FAKE_PORT_INPUTS", std::to_string(VantrelInputsData | VantrelInputsKernelCopy).c_str(), 1);
    const auto port = OpenWith("fake_port_full");
    ASSERT_TRUE(port->ActiveHW());
    EXPECT_THAT(TPortInputs(*port, 0x378, {true, false}).Refusal(), IsEmpty());
    EXPECT_EQ(TPortInputs(*port, 0x378, {true, true}).Refusal(),
              "the control lines cannot be read at 0x378 through ppdev (/dev/parportN), which gives back the "
              "kernel's copy of the control register, not the pins; direct I/O (as root, or with the capability "
              "cap_sys_rawio) reads them");
}

TEST_F(PortInputsOfAFakeLibrary, BothRefusalsAreGivenTogether)
{
    setenv("VANTREL_FAKE_PORT_INPUTS", std::to_string(VantrelInputsNotBidirectional | VantrelInputsKernelCopy).c_str(),
           1);
    const auto port = OpenWith("fake_port_full");
    const std::string refusal = TPortInputs(*port, 0x278, {true, true}).Refusal();
    EXPECT_THAT(refusal, HasSubstr("the data lines cannot be read at 0x278: the port is not bidirectional"));
    EXPECT_THAT(refusal, HasSubstr("; the control lines cannot be read at 0x278 through ppdev"));
}

TEST_F(PortInputsOfAFakeLibrary, ALibraryThatCannotTellRefusesTheLinesBeyondTheStatusLines)
{
    const auto port = OpenWith("fake_port_lacking_VantrelPortInputs");
    ASSERT_TRUE(port->ActiveHW());
    EXPECT_THAT(TPortInputs(*port, 0x378, {}).Refusal(), IsEmpty());
    for (const TInputGroups groups : {TInputGroups{true, false}, TInputGroups{false, true}})
        EXPECT_EQ(TPortInputs(*port, 0x378, groups).Refusal(),
                  "the port library cannot tell whether the data and control lines can be read as inputs");
}

TEST_F(PortInputsOfAFakeLibrary, TheStatusLinesAloneAskTheLibraryNothing)
{
    setenv("VANTREL_FAKE_PORT_INPUTS", "0", 1);
    const auto port = OpenWith("fake_port_full");
    ASSERT_TRUE(port->ActiveHW());
    EXPECT_THAT(TPortInputs(*port, 0x378, {}).Refusal(), IsEmpty());
    EXPECT_EQ(TPortInputs(*port, 0x3BC, {true, false}).Refusal(), "the port library holds no port at 0x3BC");
    EXPECT_THAT(ReadLines(scratch.File("events.log")), testing::ElementsAre("LOAD", "OPEN", "INPUTS 0x3BC 1"));
}

}  // namespace
