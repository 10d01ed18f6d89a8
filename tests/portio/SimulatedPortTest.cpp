// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port library, loaded by the component as the program loads it: the status
// script, the registers, the answering base, the event log and the refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/portio/SimPortSupport.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

std::vector<std::uint8_t> Reads(TPortRead read, std::uint32_t port, int count)
{
    std::vector<std::uint8_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(read(port));
    return values;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end - begin));
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> SimulatedPortTest::FailedOpenMessage()
{
    testing::internal::CaptureStderr();
    const auto port = OpenSimulatedPort();
    std::vector<std::string> message = Lines(testing::internal::GetCapturedStderr());
    EXPECT_FALSE(port->ActiveHW());
    return message;
}

namespace {

TEST_F(SimulatedPortTest, TheScriptIsReadInOrderWithRepeatsAndItsLastValueRepeats)
{
    UseScript("0x78 3*2\n255\t0x0F*3  0XaB*1 7\n");
    const auto port = OpenSimulatedPort();
    ASSERT_TRUE(port->ActiveHW());
    EXPECT_THAT(Reads(port->ReadPortUchar(), 0x379, 12),
                ElementsAre(0x78, 3, 3, 0xFF, 0x0F, 0x0F, 0x0F, 0xAB, 7, 7, 7, 7));
}

// A status read with the clock read either side of it.
struct TTimedRead {
    std::uint8_t Value;
    std::chrono::steady_clock::time_point Before, After;
};

TTimedRead TimedRead(TPortRead read)
{
    const auto before = std::chrono::steady_clock::now();
    const std::uint8_t value = read(0x379);
    return {value, before, std::chrono::steady_clock::now()};
}

// The values a script of held values `heldMs` long each (values 1, 2, 3, ...; after them
// the value heldMs.size() + 1) can give to `later`, its clock begun inside `first`.
std::vector<std::uint8_t> PossibleHeldValues(const TTimedRead& first, const TTimedRead& later,
                                             const std::vector<int>& heldMs)
{
    const auto value = [&](std::chrono::steady_clock::duration since) {
        std::chrono::steady_clock::duration end{};
        for (std::size_t k = 0; k < heldMs.size(); ++k)
            if (since < (end += std::chrono::milliseconds(heldMs[k])))
                return static_cast<std::uint8_t>(k + 1);
        return static_cast<std::uint8_t>(heldMs.size() + 1);
    };
    std::vector<std::uint8_t> possible;
    for (std::uint8_t v = value(later.Before - first.After); v <= value(later.After - first.Before); ++v)
        possible.push_back(v);
    return possible;
}

TEST_F(SimulatedPortTest, HeldValuesFollowTheClockFromTheFirstReadAndALateReadMovesNoneOfThem)
{
    // However late each read comes (the sleeps only set a least time), its value is the
    // one the clock gives; a read 60 ms on has passed the whole 20 ms of the value 2.
    UseScript("1@40000 2@20000 3@40000 4");
    const auto port = OpenSimulatedPort();
    const TPortRead read = port->ReadPortUchar();
    const TTimedRead first = TimedRead(read);
    EXPECT_EQ(first.Value, 1);
    for (const int sleepMs : {5, 60, 45}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        const TTimedRead later = TimedRead(read);
        EXPECT_THAT(PossibleHeldValues(first, later, {40, 20, 40}), testing::Contains(later.Value))
            << "after another " << sleepMs << " ms";
    }
    EXPECT_EQ(TimedRead(read).Value, 4) << "the last value stays";
}

TEST_F(SimulatedPortTest, APauseHoldsItsReadForItsTimeAndCountedValuesFollowHeldOnes)
{
    UseScript("5 pause@30000 6 7@1 8*2 9");
    const auto port = OpenSimulatedPort();
    const TPortRead read = port->ReadPortUchar();
    EXPECT_EQ(read(0x379), 5);
    const TTimedRead paused = TimedRead(read);
    EXPECT_EQ(paused.Value, 6);
    EXPECT_GE(paused.After - paused.Before, std::chrono::milliseconds(30));
    EXPECT_EQ(read(0x379), 7) << "a held value's first read begins its time";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // past the 1 us of 7
    EXPECT_THAT(Reads(read, 0x379, 4), ElementsAre(8, 8, 9, 9));
}

TEST_F(SimulatedPortTest, AGoneTokenTakesThePortAwayAfterItsTimeAndEveryReadThenGivesFF)
{
    UseScript("5 6@20000 gone@30000 7");
    const auto port = OpenSimulatedPort();
    const TPortRead read = port->ReadPortUchar();
    EXPECT_EQ(read(0x379), 5);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(read(0x379), 6);
    // The held value's 20 ms, then the gone token's 30 ms with the value before it standing.
    while (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(45)) {
        ASSERT_EQ(read(0x379), 6);
        ASSERT_TRUE(port->PortPresent());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a stall of the reads above is allowed for
    EXPECT_FALSE(port->PortPresent()) << "without a read, by the clock alone";
    EXPECT_THAT(Reads(read, 0x379, 3), ElementsAre(0xFF, 0xFF, 0xFF)) << "the 7 after it is never reached";
    EXPECT_EQ(read(0x378), 0xFF);
    EXPECT_EQ(read(0x37A), 0xFF);
}

TEST_F(SimulatedPortTest, OneScriptServesTheStatusReadsOfEveryBase)
{
    UseScript("1 2 3 4");
    const auto port = OpenSimulatedPort();
    const TPortRead read = port->ReadPortUchar();
    EXPECT_EQ(read(0x379), 1);
    EXPECT_EQ(read(0x279), 2);
    EXPECT_EQ(read(0x3BD), 3);
    EXPECT_EQ(read(0x379), 4);
}

TEST_F(SimulatedPortTest, ReadsOfOtherRegistersLeaveTheScriptWhereItIs)
{
    UseScript("1 2");
    const auto port = OpenSimulatedPort();
    const TPortRead read = port->ReadPortUchar();
    EXPECT_EQ(read(0x379), 1);
    for (const std::uint32_t other : {0x378u, 0x37Au, 0x37Bu, 0x37Fu, 0x380u, 0x0u})
        read(other);
    EXPECT_EQ(read(0x379), 2);
}

TEST_F(SimulatedPortTest, DataAndControlKeepWhatWasWrittenAndTheOtherRegistersReadFF)
{
    UseScript("0x40");
    const auto port = OpenSimulatedPort();
    const TSimulatedEntryPoints sim(RTLD_NOLOAD);
    // Control values without the direction bit, under which the data register would read
    // the lines (DataLinesAsInputs below).
    const std::pair<std::uint32_t, std::uint8_t> marks[] = {{0x378u, 0x10}, {0x278u, 0x40}, {0x3BCu, 0x80}};
    for (const auto& [base, mark] : marks) {
        SCOPED_TRACE(base);
        EXPECT_EQ(sim.ReadUchar(base), 0) << "data starts at 0";
        EXPECT_EQ(sim.ReadUchar(base + 2), 0) << "control starts at 0";
        sim.WriteUchar(base, mark);
        sim.WriteUchar(base + 2, static_cast<std::uint8_t>(mark + 1));
        sim.WriteUchar(base + 1, 0x00);
        sim.WriteUchar(base + 3, 0x00);
        EXPECT_EQ(sim.ReadUchar(base), mark);
        EXPECT_EQ(sim.ReadUchar(base + 2), mark + 1);
        EXPECT_EQ(sim.ReadUchar(base + 1), 0x40) << "the status register takes no writes";
        EXPECT_EQ(sim.ReadUchar(base + 3), 0xFF);
    }
}

TEST_F(SimulatedPortTest, WideAndBufferedFormsAreMadeOfByteAccessesLowByteFirst)
{
    UseScript("0x11 0x22 0x33 0x44 0x55 0x66");
    const auto port = OpenSimulatedPort();
    const TSimulatedEntryPoints sim(RTLD_NOLOAD);

    sim.WriteUshort(0x378, 0xC35A);  // data 0x5A; the status register drops 0xC3
    EXPECT_EQ(sim.ReadUshort(0x378), 0x115A);
    sim.WriteUlong(0x278, 0x04030201);  // data 01, control 03
    EXPECT_EQ(sim.ReadUlong(0x278), 0xFF032201u);

    std::uint8_t bytes[3] = {};
    sim.ReadBufferUchar(0x379, bytes, 3);
    EXPECT_THAT(bytes, ElementsAre(0x33, 0x44, 0x55));

    const std::uint8_t written[3] = {1, 2, 3};
    sim.WriteBufferUchar(0x3BC, written, 3);
    std::uint32_t longs[2] = {};
    sim.ReadBufferUlong(0x3BC, longs, 2);
    EXPECT_THAT(longs, ElementsAre(0xFF006603u, 0xFF006603u));

    const std::uint16_t controls[2] = {0x0A0B, 0x0C0D};
    sim.WriteBufferUshort(0x37A, controls, 2);
    std::uint16_t words[2] = {};
    sim.ReadBufferUshort(0x37A, words, 2);
    EXPECT_THAT(words, ElementsAre(0xFF0D, 0xFF0D));

    const std::uint32_t datas[1] = {0xEEDDCCBB};
    sim.WriteBufferUlong(0x278, datas, 1);
    EXPECT_EQ(sim.ReadUchar(0x278), 0xBB);
    EXPECT_EQ(sim.ReadUchar(0x27A), 0xDD);
}

struct TBaseCase {
    const char* Name;
    const char* Setting;
    std::uint32_t Answering;
};

std::ostream& operator<<(std::ostream& out, const TBaseCase& base)
{
    return out << base.Setting;
}

class AnsweringBase : public SimulatedPortTest, public testing::WithParamInterface<TBaseCase> {};

TEST_P(AnsweringBase, IsTheOnlyBaseThatAnswers)
{
    UseScript("1 2");
    Set("VANTREL_SIM_BASE", GetParam().Setting);
    const auto port = OpenSimulatedPort();
    ASSERT_TRUE(port->ActiveHW());
    const TSimulatedEntryPoints sim(RTLD_NOLOAD);
    for (const std::uint32_t base : {0x378u, 0x278u, 0x3BCu}) {
        if (base == GetParam().Answering)
            continue;
        SCOPED_TRACE(base);
        sim.WriteUchar(base, 0x12);
        sim.WriteUchar(base + 2, 0x34);
        EXPECT_THAT(Reads(sim.ReadUchar, base, 1), ElementsAre(0xFF));
        EXPECT_THAT(Reads(sim.ReadUchar, base + 1, 3), ElementsAre(0xFF, 0xFF, 0xFF));
        EXPECT_THAT(Reads(sim.ReadUchar, base + 2, 1), ElementsAre(0xFF));
    }
    const std::uint32_t base = GetParam().Answering;
    sim.WriteUchar(base, 0x12);
    EXPECT_EQ(sim.ReadUchar(base), 0x12);
    EXPECT_THAT(Reads(sim.ReadUchar, base + 1, 3), ElementsAre(1, 2, 2));
}

INSTANTIATE_TEST_SUITE_P(Settings, AnsweringBase,
                         testing::Values(TBaseCase{"At378", "0x378", 0x378}, TBaseCase{"At278", "0x278", 0x278},
                                         TBaseCase{"At3BC", "0x3BC", 0x3BC},
                                         TBaseCase{"At3BCInLowerCase", "0x3bc", 0x3BC}),
                         [](const testing::TestParamInfo<TBaseCase>& param) { return std::string(param.param.Name); });

TEST_F(SimulatedPortTest, TheLogGetsOneLinePerEventAppendedToWhatWasThere)
{
    UseScript("0x78");
    const std::string log = scratch.File("port.log");
    WriteFile(log, "earlier line\n");
    Set("VANTREL_SIM_LOG", log);
    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    {
        const auto port = OpenSimulatedPort();
        const TSimulatedEntryPoints sim(RTLD_NOLOAD);
        sim.WriteUchar(0x378, 0x5A);
        sim.ReadUchar(0x379);
        sim.ReadUchar(0x3BE);
        sim.ReadUchar(0x123);
    }
    const auto after = std::chrono::steady_clock::now().time_since_epoch();

    const std::vector<std::string> lines = ReadLines(log);
    const std::vector<std::string> events = {"OPEN",         "W 0x378 0x5a", "R 0x379 0x78",
                                             "R 0x3be 0x00", "R 0x123 0xff", "CLOSE"};
    ASSERT_EQ(lines.size(), events.size() + 1);
    EXPECT_EQ(lines[0], "earlier line");
    long long previous = std::chrono::nanoseconds(before).count();
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(lines[i + 1]);
        std::string event;
        long long t = 0;
        ASSERT_TRUE(SplitLogLine(lines[i + 1], event, t));
        EXPECT_EQ(event, events[i]);
        EXPECT_GE(t, previous);
        previous = t;
    }
    EXPECT_LE(previous, std::chrono::nanoseconds(after).count());
}

struct TBadScript {
    const char* Name;
    const char* Text;
    const char* Problem;
};

std::ostream& operator<<(std::ostream& out, const TBadScript& script)
{
    return out << script.Name;
}

class MalformedScript : public SimulatedPortTest, public testing::WithParamInterface<TBadScript> {};

TEST_P(MalformedScript, FailsTheOpenWithOneLineNamingTheFileAndTheBadToken)
{
    const std::string script = UseScript(GetParam().Text);
    const std::vector<std::string> message = FailedOpenMessage();
    ASSERT_EQ(message.size(), 1u);
    EXPECT_THAT(message[0], HasSubstr(script));
    EXPECT_THAT(message[0], HasSubstr(GetParam().Problem));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, MalformedScript,
    testing::Values(TBadScript{"ValueAbove255", "1 256 3", "\"256\""}, TBadScript{"HexAbove255", "0x100", "\"0x100\""},
                    TBadScript{"RepeatZero", "3*0", "\"3*0\""}, TBadScript{"Word", "1 2 three", "\"three\""},
                    TBadScript{"Negative", "-1", "\"-1\""}, TBadScript{"BareHexPrefix", "0x", "\"0x\""},
                    TBadScript{"BadHexDigit", "0x1G", "\"0x1G\""}, TBadScript{"MissingRepeat", "4*", "\"4*\""},
                    TBadScript{"MissingValue", "*4", "\"*4\""}, TBadScript{"TwoStars", "1*2*3", "\"1*2*3\""},
                    TBadScript{"RepeatTooLarge", "1*4294967296", "\"1*4294967296\""},
                    TBadScript{"ControlCharacter",
                               "1 \x01"
                               "2",
                               "\"\\x012\""},
                    TBadScript{"Empty", " \n\t", "no status values"}, TBadScript{"HeldZero", "1@0", "\"1@0\""},
                    TBadScript{"HeldTooLong", "1@4294967296", "\"1@4294967296\""},
                    TBadScript{"HeldWithoutTime", "1@", "\"1@\""}, TBadScript{"HeldAndRepeated", "1@2*3", "\"1@2*3\""},
                    TBadScript{"PauseCounted", "1 pause*3", "\"pause*3\""},
                    TBadScript{"PauseWithoutTime", "1 pause", "\"pause\""},
                    TBadScript{"OnlyPauses", "pause@5 pause@6", "no status values"},
                    TBadScript{"GoneCounted", "1 gone*3", "\"gone*3\""},
                    TBadScript{"GoneWithoutTime", "1 gone", "\"gone\""},
                    TBadScript{"OnlyGone", "pause@5 gone@6", "no status values"}),
    [](const testing::TestParamInfo<TBadScript>& param) { return std::string(param.param.Name); });

// Files that are no script to read: each fails the open at once with its reason, a device
// or FIFO without reading it (/dev/zero would be read until memory runs out).
TEST_F(SimulatedPortTest, AScriptThatCannotBeReadFailsTheOpenWithOneLineNamingTheFileAndWhy)
{
    const std::string fifo = scratch.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = scratch.File("large.txt");
    WriteFile(large, "1 ");
    ASSERT_EQ(truncate(large.c_str(), (off_t{256} << 20) + 1), 0);  // sparse: no disk used
    const std::pair<std::string, std::string> cases[] = {
        {scratch.File("missing.txt"), ": cannot read: No such file or directory"},
        {scratch.Path(), ": not a regular file"},
        {"/dev/zero", ": not a regular file"},
        {fifo, ": not a regular file"},
        {large, ": larger than 256 MiB (268435457 bytes)"},
    };
    for (const auto& [script, why] : cases) {
        SCOPED_TRACE(script);
        Set("VANTREL_SIM_STATUS", script);
        const std::vector<std::string> message = FailedOpenMessage();
        ASSERT_EQ(message.size(), 1u);
        EXPECT_THAT(message[0], HasSubstr("VANTREL_SIM_STATUS file " + script + why));
    }
}

TEST_F(SimulatedPortTest, AScriptOfExactly256MiBIsRead)
{
    const std::string script = scratch.File("limit.txt");
    WriteFile(script, "0x42");
    ASSERT_EQ(truncate(script.c_str(), off_t{256} << 20), 0);  // the rest zero bytes: a bad token
    Set("VANTREL_SIM_STATUS", script);
    const std::vector<std::string> message = FailedOpenMessage();
    ASSERT_EQ(message.size(), 1u);
    EXPECT_THAT(message[0], HasSubstr("bad token"));
}

class BadBase : public SimulatedPortTest, public testing::WithParamInterface<const char*> {};

TEST_P(BadBase, FailsTheOpenWithOneLineNamingTheValue)
{
    Set("VANTREL_SIM_BASE", GetParam());
    const std::vector<std::string> message = FailedOpenMessage();
    ASSERT_EQ(message.size(), 1u);
    EXPECT_THAT(message[0], HasSubstr(std::string("VANTREL_SIM_BASE=") + GetParam() + ":"));
}

INSTANTIATE_TEST_SUITE_P(Settings, BadBase, testing::Values("0x379", "888", "0x378 ", "", "lpt1"));

TEST_F(SimulatedPortTest, ALogThatCannotBeOpenedFailsTheOpenWithOneLineNamingIt)
{
    const std::string log = scratch.File("no-such-dir/port.log");
    Set("VANTREL_SIM_LOG", log);
    const std::vector<std::string> message = FailedOpenMessage();
    ASSERT_EQ(message.size(), 1u);
    EXPECT_THAT(message[0], HasSubstr(log + ": cannot be opened for appending: No such file or directory"));
}

// /dev/full takes the open and refuses every write: the loss is said once, the port goes on.
TEST_F(SimulatedPortTest, ALogThatCannotBeWrittenIsSaidOnceAndThePortGoesOn)
{
    UseScript("0x42");
    Set("VANTREL_SIM_LOG", "/dev/full");
    const TSimulatedEntryPoints sim;
    ASSERT_NE(sim.Library, nullptr) << dlerror();
    testing::internal::CaptureStderr();
    ASSERT_EQ(sim.Open(), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sim.ReadUchar(0x379), 0x42);
    sim.Close();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "DLPortIO.so (simulated port): VANTREL_SIM_LOG file /dev/full: a line could not be written "
              "(No space left on device); later lines may be lost too\n");
}

TEST_F(SimulatedPortTest, WithoutGrantedAccessEveryReadGivesFFAndWritesAreDropped)
{
    UseScript("0x42");
    const TSimulatedEntryPoints sim;
    ASSERT_NE(sim.Library, nullptr) << dlerror();
    const auto expectNoAccess = [&] {
        sim.WriteUchar(0x378, 0x12);
        EXPECT_EQ(sim.ReadUchar(0x378), 0xFF);
        EXPECT_EQ(sim.ReadUchar(0x379), 0xFF);
        EXPECT_EQ(sim.ReadUshort(0x379), 0xFFFF);
        EXPECT_EQ(sim.ReadUlong(0x278), 0xFFFFFFFFu);
    };
    {
        SCOPED_TRACE("before the open");
        expectNoAccess();
    }
    Set("VANTREL_SIM_BASE", "0x123");
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim.Open(), 0);
    testing::internal::GetCapturedStderr();
    {
        SCOPED_TRACE("after a refused open");
        expectNoAccess();
    }
    unsetenv("VANTREL_SIM_BASE");
    ASSERT_NE(sim.Open(), 0);
    EXPECT_EQ(sim.ReadUchar(0x379), 0x42);
    sim.Close();
    {
        SCOPED_TRACE("after the close");
        expectNoAccess();
    }
}

TEST_F(SimulatedPortTest, WithoutAScriptTheStatusFollowsTheDemoWaveform)
{
    const auto port = OpenSimulatedPort();
    ASSERT_TRUE(port->ActiveHW());
    const TPortRead read = port->ReadPortUchar();
    // /ERROR is a 100 us clock: both levels turn up within a bound far beyond its period.
    bool seen[2] = {false, false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(seen[0] && seen[1]) && std::chrono::steady_clock::now() < deadline) {
        const std::uint8_t status = read(0x379);
        ASSERT_EQ(status & 0x07, 0x07) << "bits 0 to 2 always read 1";
        seen[(status >> 3) & 1] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

}  // namespace
