// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port's data and control lines as inputs: the data script behind the
// direction bit, the control lines' open-collector reading of their script, the demo
// waveform's count, the port's modes and what VantrelPortInputs answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "tests/portio/SimPortSupport.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Each test sets environment variables and script files first, then opens the library, writes the
// data and control registers, and compares what the next reads give. The order matters because a
// script moves on as it is read, so an extra read of a scripted register shifts the values after
// it. The settings choose where a read comes from: the written latch, a script, the demo waveform,
// or 0xFF when nothing answers. The table-driven tests run many cases through one fixture object,
// some opening and closing the port for each row.
constexpr std::uint32_t Data = 0x378;
constexpr std::uint32_t Status = 0x379;
constexpr std::uint32_t Control = 0x37A;

class SimulatedLines : public SimulatedPortTest {
protected:
    // A test that failed before its close must not leave the port open for the next.
    void TearDown() override
    {
        // A test that reached its end has usually closed already, and one whose open was refused
        // never had the port, so Close has to bear being called again or without an open.
        sim.Close();
        SimulatedPortTest::TearDown();
    }

    // Writes `text` to a script file named by `variable`.
    void UseScriptFor(const char* variable, const std::string& text)
    {
        // The variable's name is part of the file name, so a data and a control script in one test
        // do not overwrite each other. Every test here calls this before Open.
        const std::string script = scratch.File(std::string(variable) + ".txt");
        WriteFile(script, text);
        Set(variable, script);
    }

    // Reads one after another and keeps the order; each read of a scripted register can use up a
    // script step, so `count` also decides where the script stands afterwards.
    std::vector<std::uint8_t> Reads(std::uint32_t port, int count) const
    {
        std::vector<std::uint8_t> values;
        for (int i = 0; i < count; ++i)
            values.push_back(sim.ReadUchar(port));
        return values;
    }

    // The function is looked up by name at each call. dlsym gives an untyped pointer, so the cast
    // has to match the exported signature exactly.
    std::uint32_t Inputs(std::uint32_t base, std::uint32_t asked) const
    {
        const auto inputs =
            reinterpret_cast<std::uint32_t (*)(std::uint32_t, std::uint32_t)>(dlsym(sim.Library, "VantrelPortInputs"));
        return inputs(base, asked);
    }

    TSimulatedEntryPoints sim;
};

TEST_F(SimulatedLines, TheDataRegisterReadsTheDataScriptOnlyWhileTheDirectionBitIsSet)
{
    UseScript("0x40");
    UseScriptFor("VANTREL_SIM_DATA", "0x11 0x22 0x33");
    ASSERT_EQ(sim.Open(), 1);
    sim.WriteUchar(Data, 0x5A);
    EXPECT_THAT(Reads(Data, 2), ElementsAre(0x5A, 0x5A)) << "the latch, the script untouched";
    // 0x20 is bit 5 alone, the direction bit; the two latch reads before it used up nothing, so
    // the script starts at 0x11.
    sim.WriteUchar(Control, 0x20);
    EXPECT_THAT(Reads(Data, 2), ElementsAre(0x11, 0x22));
    EXPECT_EQ(sim.ReadUchar(Control), 0x20) << "the direction bit reads back";
    sim.WriteUchar(Data, 0x66);  // kept in the latch, not driven
    // 0xDF is 0xFF without 0x20. The read then shows 0x66, so a write made while the direction was
    // input still reached the latch.
    sim.WriteUchar(Control, 0xDF);
    EXPECT_THAT(Reads(Data, 1), ElementsAre(0x66)) << "every bit but the direction's set: the latch";
    // With the direction bit set again the script goes on at 0x33, the value after the last one
    // read, and does not start over.
    sim.WriteUchar(Control, 0x24);
    EXPECT_THAT(Reads(Data, 3), ElementsAre(0x33, 0x33, 0x33)) << "the script's last value repeats";
    EXPECT_THAT(Reads(Status, 2), ElementsAre(0x40, 0x40)) << "the status script is a clock of its own";
    sim.Close();
}

TEST_F(SimulatedLines, EachScriptKeepsItsOwnPlaceAndClock)
{
    // Times after @ are in microseconds: the status value 2 stands for 20 ms from its first read.
    UseScript("1 2@20000 3");
    UseScriptFor("VANTREL_SIM_DATA", "0x10 0x20@20000 0x30");
    UseScriptFor("VANTREL_SIM_CONTROL", "0x0B*2 0x00");
    ASSERT_EQ(sim.Open(), 1);
    // 0x24 is the direction bit plus 0x04, which releases every control line. The control reads
    // below are therefore the script's nibble with 0x20 added: 0x0B reads 0x2B and 0x00 reads
    // 0x20.
    sim.WriteUchar(Control, 0x24);
    EXPECT_THAT(Reads(Status, 2), ElementsAre(1, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the status script's 2
    EXPECT_THAT(Reads(Data, 2), ElementsAre(0x10, 0x20)) << "the data script's 20 ms begin at its own read";
    EXPECT_THAT(Reads(Control, 3), ElementsAre(0x2B, 0x2B, 0x20));
    EXPECT_THAT(Reads(Status, 1), ElementsAre(3));
    sim.Close();
}

// The low nibble of the control register: /STROBE (bit 0), /AUTOFD (bit 1) and /SELECTIN
// (bit 3) are inverted, INIT (bit 2) is not. The script gives the nibble as it reads with
// every line released (0x04 written); a line the written value pulls low reads low
// whatever the script says, and the others read the script.
struct TControlCase {
    std::uint8_t Written;
    std::uint8_t Outside;  // the control script's value
    std::uint8_t Read;
    const char* Why;
};

// The expected value is (Written & 0xF0) | ((Written | Outside) & 0x0B) | (Written & Outside &
// 0x04). For 0x05 written and 0x0C outside that is 0x00 | 0x09 | 0x04 = 0x0D.
TEST_F(SimulatedLines, AControlLineReadsTheScriptWhereTheWrittenValueReleasesIt)
{
    const TControlCase cases[] = {
        {0x04, 0x04, 0x04, "all released, nothing driving: every pin high"},
        {0x04, 0x0B, 0x0B, "all released, the circuit pulls every pin low"},
        {0x04, 0x00, 0x00, "released: the circuit pulls INIT low, the others high"},
        {0x04, 0x0F, 0x0F, "released: the circuit pulls /STROBE, /AUTOFD and /SELECTIN low, INIT high"},
        {0x04, 0x05, 0x05, "released: /STROBE low, INIT high outside"},
        {0x0B, 0x04, 0x0B, "the port pulls every line low: the circuit's high levels do not show"},
        {0x0B, 0x0F, 0x0B, "the port pulls every line low: INIT reads low though the circuit leaves it high"},
        {0x00, 0x0F, 0x0B, "only INIT pulled low by the port: the others read the circuit"},
        {0x00, 0x04, 0x00, "only INIT pulled low, nothing else driven"},
        {0x01, 0x06, 0x03, "/STROBE and INIT pulled low by the port, /AUTOFD by the circuit"},
        {0x05, 0x0C, 0x0D, "/STROBE pulled low by the port, /SELECTIN by the circuit, INIT high"},
        {0x08, 0x02, 0x0A, "/SELECTIN and INIT pulled low by the port, /AUTOFD by the circuit"},
        {0x24, 0x0A, 0x2A, "bits 4-7 read as written, with the direction bit"},
        {0xD4, 0xF5, 0xD5, "the script's bits 4-7 are not read"},
    };
    // One script value per case, in table order and in decimal (0x0B becomes 11). The loop below
    // reads the control register exactly once per case; a second read would pair every later case
    // with the wrong value.
    std::string script;
    for (const TControlCase& c : cases)
        script += std::to_string(c.Outside) + " ";
    UseScriptFor("VANTREL_SIM_CONTROL", script);
    ASSERT_EQ(sim.Open(), 1);
    for (const TControlCase& c : cases) {
        SCOPED_TRACE(c.Why);
        sim.WriteUchar(Control, c.Written);
        // Compared as bitsets so that a failure prints the single lines and not a number.
        EXPECT_EQ(std::bitset<8>(sim.ReadUchar(Control)), std::bitset<8>(c.Read));
    }
    sim.Close();
}

TEST_F(SimulatedLines, WithoutAControlScriptTheControlRegisterReadsBackWhatWasWritten)
{
    UseScript("0x40");
    ASSERT_EQ(sim.Open(), 1);
    // The counter is wider than a byte: a uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (unsigned written = 0; written < 256; ++written) {
        sim.WriteUchar(Control, static_cast<std::uint8_t>(written));
        ASSERT_EQ(sim.ReadUchar(Control), written);
    }
    sim.Close();
}

TEST_F(SimulatedLines, WithAStatusScriptButNoDataScriptTheDataLinesReadFloatingHigh)
{
    // The status script alone turns the demo count off: with no script at all the data lines
    // count, as the next test shows. The 0x12 written below differs from 0xFF, so a read of the
    // latch would be noticed.
    UseScript("0x40");
    ASSERT_EQ(sim.Open(), 1);
    sim.WriteUchar(Data, 0x12);
    sim.WriteUchar(Control, 0x20);
    EXPECT_THAT(Reads(Data, 2), ElementsAre(0xFF, 0xFF));
    sim.Close();
}

// The demo waveform's count: every value turns up (each stands for 10 us, the count wraps
// every 2.56 ms) within a bound far beyond a cycle, and only while the direction is input.
TEST_F(SimulatedLines, TheDemoWaveformGivesTheDataLinesACountWhileTheDirectionBitIsSet)
{
    ASSERT_EQ(sim.Open(), 1);
    sim.WriteUchar(Data, 0x5A);
    EXPECT_THAT(Reads(Data, 3), ElementsAre(0x5A, 0x5A, 0x5A));
    sim.WriteUchar(Control, 0x20);
    // One bit per possible byte. A count missed between two reads can be caught in a later cycle,
    // and the deadline ends the loop if some value never comes.
    std::bitset<256> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen.all() && std::chrono::steady_clock::now() < deadline)
        seen.set(sim.ReadUchar(Data));
    EXPECT_TRUE(seen.all()) << seen.count() << " of the 256 counts seen";
    sim.Close();
}

TEST_F(SimulatedLines, APortWithoutTristateKeepsReadingItsLatch)
{
    UseScriptFor("VANTREL_SIM_DATA", "0x11");
    // The list leaves out only TRISTATE. The data script's 0x11 would show at once if the
    // direction bit still switched the register to the lines.
    Set("VANTREL_SIM_MODES", "PCSPP,COMPAT,EPP,ECP,DMA");
    ASSERT_EQ(sim.Open(), 1);
    sim.WriteUchar(Data, 0x5A);
    sim.WriteUchar(Control, 0x20);
    EXPECT_THAT(Reads(Data, 2), ElementsAre(0x5A, 0x5A));
    EXPECT_EQ(sim.ReadUchar(Control), 0x20) << "the bit is kept all the same";
    sim.Close();
}

struct TModesCase {
    const char* Modes;  // nullptr: unset
    const char* Base;   // VANTREL_SIM_BASE, nullptr: unset
    // The base handed to VantrelPortInputs, which need not be the one the port answers at.
    std::uint32_t At;
    std::uint32_t Asked;
    std::uint32_t Inputs;
};

// At an answering base each kind asked for is judged by itself: control is granted in every mode
// tried, data only with TRISTATE or with the modes unset, else VantrelInputsNotBidirectional
// stands in its place. Another address, such as the status register 0x379, gives 0.
TEST_F(SimulatedLines, VantrelPortInputsFollowsTheModesAndTheAnsweringBase)
{
    constexpr std::uint32_t Both = VantrelInputsData | VantrelInputsControl;
    const TModesCase cases[] = {
        {nullptr, nullptr, 0x378, Both, Both},
        {nullptr, nullptr, 0x3BC, Both, Both},
        {nullptr, nullptr, 0x378, VantrelInputsData, VantrelInputsData},
        {nullptr, nullptr, 0x378, VantrelInputsControl, VantrelInputsControl},
        {"PCSPP,TRISTATE", nullptr, 0x278, Both, Both},
        {"TRISTATE", nullptr, 0x278, Both, Both},
        {"PCSPP", nullptr, 0x378, Both, VantrelInputsNotBidirectional | VantrelInputsControl},
        {"PCSPP,EPP,ECP", nullptr, 0x378, VantrelInputsData, VantrelInputsNotBidirectional},
        {"PCSPP", nullptr, 0x378, VantrelInputsControl, VantrelInputsControl},
        {nullptr, "0x278", 0x378, Both, 0},
        {nullptr, "0x278", 0x278, Both, Both},
        {nullptr, nullptr, 0x379, Both, 0},
    };
    for (const TModesCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Modes ? c.Modes : "(modes unset)") << " at " << std::hex << c.At
                                        << " asked " << c.Asked);
        // Each row needs the settings of the row before it gone: the rows with base 0x278 and
        // unset modes expect both kinds, though an earlier row set PCSPP.
        SetUp();
        if (c.Modes != nullptr)
            Set("VANTREL_SIM_MODES", c.Modes);
        if (c.Base != nullptr)
            Set("VANTREL_SIM_BASE", c.Base);
        ASSERT_EQ(sim.Open(), 1);
        EXPECT_EQ(Inputs(c.At, c.Asked), c.Inputs);
        sim.Close();
        EXPECT_EQ(Inputs(c.At, c.Asked), 0u) << "after the close";
    }
}

TEST_F(SimulatedLines, AGoneTokenInTheDataScriptTakesTheWholePortAway)
{
    UseScript("0x40");
    // The first read gives 7; the second starts the gone token's 1000 us, during which 7 still
    // stands. The 5 ms sleep below is well past that.
    UseScriptFor("VANTREL_SIM_DATA", "7 gone@1000");
    ASSERT_EQ(sim.Open(), 1);
    sim.WriteUchar(Control, 0x20);
    EXPECT_THAT(Reads(Data, 2), ElementsAre(7, 7)) << "the second read begins the gone token";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked before any further read, so the port has to be found gone by the clock alone.
    const auto present = reinterpret_cast<int (*)()>(dlsym(sim.Library, "VantrelPortPresent"));
    EXPECT_EQ(present(), 0);
    EXPECT_THAT(Reads(Status, 1), ElementsAre(0xFF));
    EXPECT_THAT(Reads(Control, 1), ElementsAre(0xFF));
    EXPECT_THAT(Reads(Data, 1), ElementsAre(0xFF));
    sim.Close();
}

struct TBadSetting {
    const char* Variable;
    const char* Value;  // for a script variable, the script's text
    const char* Said;
};

// Each row has one bad setting, and Open must return 0 with a single line on stderr. The row "1
// 256" fails because 256 does not fit a byte, and "pause@5" because a pause gives no value to
// read.
TEST_F(SimulatedLines, ABadModesListOrLinesScriptFailsTheOpenWithOneLineNamingIt)
{
    const TBadSetting cases[] = {
        {"VANTREL_SIM_MODES", "", "VANTREL_SIM_MODES=: \"\" is none of PCSPP, TRISTATE, COMPAT, EPP, ECP, DMA"},
        {"VANTREL_SIM_MODES", "PCSPP,", "VANTREL_SIM_MODES=PCSPP,: \"\" is none of"},
        {"VANTREL_SIM_MODES", "tristate", "VANTREL_SIM_MODES=tristate: \"tristate\" is none of"},
        {"VANTREL_SIM_MODES", "PCSPP, TRISTATE", "\" TRISTATE\" is none of"},
        {"VANTREL_SIM_MODES", "SPP", "\"SPP\" is none of"},
        {"VANTREL_SIM_DATA", "1 256", "VANTREL_SIM_DATA file "},
        {"VANTREL_SIM_CONTROL", "pause@5", "VANTREL_SIM_CONTROL file "},
    };
    for (const TBadSetting& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Variable << "=" << c.Value);
        SetUp();
        // The modes variable holds the list itself, while the script variables hold the path of a
        // file with the text in it.
        if (std::string(c.Variable) == "VANTREL_SIM_MODES")
            Set(c.Variable, c.Value);
        else
            UseScriptFor(c.Variable, c.Value);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim.Open(), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_THAT(said, HasSubstr(c.Said));
        // Counting newlines catches a second message that the substring check would let through.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(sim.ReadUchar(Status), 0xFF) << "no access";
    }
}

}  // namespace
