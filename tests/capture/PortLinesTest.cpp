// SPDX-License-Identifier: GPL-3.0-or-later
// Captures and recordings of all seventeen lines of the simulated port, each register read
// from a script of its own: the run's samples against the port's log read by read, and every
// format's file read back by sigrok-cli as the scripts' values on seventeen named channels.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/CaptureOutput.h"
#include "output/OutputError.h"
#include "output/StreamWriter.h"
#include "portio/PortInputs.h"
#include "sampling/DelayProcs2.h"
#include "sampling/SampleRing.h"
#include "sampling/TCaptureRun.h"
#include "tests/portio/SimPortSupport.h"
#include "tests/support/SigrokReadBack.h"
#include "tests/support/StreamRecording.h"

namespace {

constexpr std::uint16_t Base = 0x378;
constexpr std::int32_t Interval = 10;  // µs
constexpr std::uint64_t RateHz = 100'000;

// The scripts give one value a read, and after their last value repeat it; each is made of
// a cycle of values, ScriptReads long. Each status value's lines differ from the one before
// it, so that every sample is a change; bits 0 to 2 are set in some to show that no file
// keeps them.
constexpr std::size_t ScriptReads = 64;
constexpr std::array<std::uint8_t, 5> StatusCycle = {0x07, 0xF8, 0x57, 0xA8, 0x2F};
// D3 (bit 3) is 0 in the first four values and 1 in the last three.
constexpr std::array<std::uint8_t, 7> DataCycle = {0x00, 0x81, 0xC3, 0xA5, 0x3C, 0xFF, 0x5A};
// The control lines' pins as the circuit drives them, all four released by the port.
constexpr std::array<std::uint8_t, 4> ControlCycle = {0x00, 0x05, 0x0A, 0x0F};

// Read `read`'s value in a script of `cycle`.
std::uint8_t ScriptValue(const auto& cycle, std::size_t read)
{
    return cycle[std::min(read, ScriptReads - 1) % cycle.size()];
}

const TSampleLines AllLines{PortLineList};

std::vector<std::string> AllNames()
{
    std::vector<std::string> names;
    for (const TPortLine& line : PortLineList)
        names.emplace_back(line.Name);
    return names;
}

std::string Tokens(const auto& cycle)
{
    std::ostringstream text;
    for (std::size_t read = 0; read < ScriptReads; ++read)
        text << "0x" << std::hex << int{ScriptValue(cycle, read)} << ' ';
    return text.str();
}

// What sigrok-cli's binary output gives for one sample of all seventeen lines: channel k in
// bit k of three bytes, the low byte first, made from the registers' bytes directly.
std::string AsSigrokUnit(std::uint8_t status, std::uint8_t data, std::uint8_t control)
{
    const std::uint32_t unit =
        static_cast<std::uint32_t>(status >> 3) | std::uint32_t{data} << 5 | std::uint32_t{control & 0x0Fu} << 13;
    return {static_cast<char>(unit), static_cast<char>(unit >> 8), static_cast<char>(unit >> 16)};
}

std::string AsSigrokUnits(const std::vector<TSample>& samples)
{
    std::string units;
    for (const TSample sample : samples)
        units += AsSigrokUnit(static_cast<std::uint8_t>(sample), static_cast<std::uint8_t>(sample >> 8),
                              static_cast<std::uint8_t>(sample >> 16));
    return units;
}

// sigrok-cli's units with each run of equal ones made one: what a VCD, which holds changes
// at times on its own timescale, keeps of the samples when every sample is a change.
std::string Changes(const std::string& units)
{
    std::string changes;
    for (std::size_t at = 0; at + 3 <= units.size(); at += 3)
        if (changes.size() < 3 || units.compare(at, 3, changes, changes.size() - 3, 3) != 0)
            changes.append(units, at, 3);
    return changes;
}

class PortLinesTest : public SimulatedPortTest {
protected:
    void SetUp() override
    {
        SimulatedPortTest::SetUp();
        ReadTimerFrequency();
        UseScript(Tokens(StatusCycle));
        Set("VANTREL_SIM_DATA", Script("data.txt", Tokens(DataCycle)));
        Set("VANTREL_SIM_CONTROL", Script("control.txt", Tokens(ControlCycle)));
        Set("VANTREL_SIM_LOG", scratch.File("port.log"));
    }

    std::string Script(const char* name, const std::string& text)
    {
        WriteFile(scratch.File(name), text);
        return scratch.File(name);
    }

    // The samples of the capture's reads in the port's log: after the control register's
    // write of the start, each a status, a data and a control read, back to back in that
    // order, until the write that puts the control register back.
    std::vector<TSample> LoggedSamples()
    {
        std::vector<std::string> reads;
        int writes = 0;
        for (const std::string& line : ReadLines(scratch.File("port.log"))) {
            std::string event;
            long long t = 0;
            EXPECT_TRUE(SplitLogLine(line, event, t)) << line;
            if (event.starts_with("W "))
                ++writes;
            else if (event.starts_with("R ") && writes == 1)
                reads.push_back(event);
        }
        EXPECT_EQ(writes, 2) << "the start's write and the restore, nothing else";
        std::vector<TSample> samples;
        EXPECT_EQ(reads.size() % 3, 0u);
        for (std::size_t i = 0; i + 2 < reads.size(); i += 3) {
            unsigned address[3] = {};
            unsigned value[3] = {};
            for (int r = 0; r < 3; ++r)
                EXPECT_EQ(std::sscanf(reads[i + r].c_str(), "R %x %x", &address[r], &value[r]), 2) << reads[i + r];
            EXPECT_THAT(address, testing::ElementsAre(Base + 1, Base, Base + 2)) << "status, data, control";
            samples.push_back(value[0] | value[1] << 8 | value[2] << 16);
        }
        return samples;
    }

    // A capture of `count` samples of all lines, the control register set for them.
    std::vector<TSample> Capture(std::size_t count, std::optional<TPatternTrigger> trigger = std::nullopt)
    {
        const auto port = OpenSimulatedPort();
        EXPECT_TRUE(port->ActiveHW());
        TPortInputs inputs(*port, Base, {true, true});
        EXPECT_EQ(inputs.Refusal(), "");
        TCaptureParams params{Interval, count, rmImmediate, FirstStatusBit, Base, AllLines};
        TCaptureRun run(params, port->ReadPortUchar(), trigger);
        run.Resume();
        run.WaitFor();
        triggerIndex_ = run.TriggerIndex();
        return {run.Samples(), run.Samples() + run.Taken()};
    }

    std::size_t triggerIndex_ = 0;
};

// Every sample is the three scripts' values, one of each a sample; the control script's
// first value went to the read the start makes before its write.
void ExpectScriptValues(const std::vector<TSample>& samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(samples[i] & 0xFF, ScriptValue(StatusCycle, i));
        EXPECT_EQ(samples[i] >> 8 & 0xFF, ScriptValue(DataCycle, i));
        EXPECT_EQ(samples[i] >> 16 & 0x0F, ScriptValue(ControlCycle, i + 1));
    }
}

TEST_F(PortLinesTest, ACaptureOfAllLinesIsTheScriptsReadByReadAndEveryFormatCarriesThemOnSeventeenChannels)
{
    const std::vector<TSample> samples = Capture(40);
    ASSERT_EQ(samples.size(), 40u);
    EXPECT_EQ(samples, LoggedSamples());
    ExpectScriptValues(samples);

    TSampleTimes times(samples.size(), Interval, 1'000'000'000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        times.Record(i, static_cast<std::int64_t>(i) * Interval * 1000);
    const std::string expected = AsSigrokUnits(samples);
    const struct {
        TOutputFormat Format;
        const char* File;
        const char* Input;  // sigrok-cli's -I
        bool Changes;       // a VCD: compared as its changes
    } cases[] = {
        {TOutputFormat::Sr, "all.sr", "", false},
        {TOutputFormat::Csv, "all.csv", "csv", false},
        {TOutputFormat::Binary, "all.bin", "binary:numchannels=17", false},
        {TOutputFormat::Vcd, "all.vcd", "", true},
        {TOutputFormat::VcdTimed, "timed.vcd", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string path = scratch.File(c.File);
        WriteCapture(path, c.Format,
                     {samples.data(), samples.size(), RateHz, &times, nullptr, std::nullopt, nullptr, AllLines});
        const TSigrokReading reading = ReadWithSigrok(path, c.Input);
        if (c.Format != TOutputFormat::Binary) {
            EXPECT_EQ(reading.Channels, AllNames());
        }
        EXPECT_EQ(c.Changes ? Changes(reading.Samples) : reading.Samples, expected);
    }
    EXPECT_THROW(
        WriteCapture(scratch.File("all.txt"), TOutputFormat::Dump,
                     {samples.data(), samples.size(), RateHz, nullptr, nullptr, std::nullopt, nullptr, AllLines}),
        TOutputError)
        << "the dump holds the five status lines only";
}

// The pattern waits on the data register's bit: D3 first rises at the fifth read.
TEST_F(PortLinesTest, ATriggerOnADataLineKeepsThePretriggerReadsExactlyAsThePortGaveThem)
{
    const int d3 = AllLines.SampleBit(8);
    ASSERT_EQ(PortLineList[8].Name, "D3");
    TTriggerPattern pattern;
    pattern.RisingMask = TSample{1} << d3;
    const std::vector<TSample> samples = Capture(12, TPatternTrigger{pattern, 3});
    ASSERT_EQ(samples.size(), 12u);
    const std::vector<TSample> logged = LoggedSamples();
    // The first rise of D3 in the port's reads, from the second read on.
    std::size_t rise = 1;
    while (rise < logged.size() && !((logged[rise] >> d3 & 1) == 1 && (logged[rise - 1] >> d3 & 1) == 0))
        ++rise;
    ASSERT_EQ(rise, 4u) << "D3 rises at the fifth read";
    ASSERT_EQ(logged.size(), rise + 12 - 3) << "no read after the last sample";
    EXPECT_EQ(triggerIndex_, 3u);
    EXPECT_EQ(samples, std::vector<TSample>(logged.begin() + static_cast<std::ptrdiff_t>(rise - 3), logged.end()));
}

// A recording through the ring, its writer streaming vcd-timed as the reads come; the
// formats on a grid carry the same reads, streamed on a grid they fall on exactly. The
// recording goes on past the scripts' end, where the values stand: its VCDs are compared
// as their changes.
TEST_F(PortLinesTest, ARecordingOfAllLinesStreamsTheScriptsInEveryFormat)
{
    std::vector<TSample> recorded;
    const std::string timed = scratch.File("rec.vcd");
    {
        const auto port = OpenSimulatedPort();
        ASSERT_TRUE(port->ActiveHW());
        TPortInputs inputs(*port, Base, {true, true});
        TSampleRing ring(std::size_t{1} << 20);
        TCaptureRun run({Interval, 1, rmImmediate, FirstStatusBit, Base, AllLines}, port->ReadPortUchar(), std::nullopt,
                        &ring);
        const int descriptor = ::open(timed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(descriptor, 0);
        TStreamFormat format{TOutputFormat::VcdTimed, 0, Interval, TimerFrequency};
        format.Lines = AllLines;
        TStreamWriter writer(descriptor, true, format);
        const std::atomic<bool> stop{false};
        std::thread writing([&] { writer.Drain(ring, stop, nullptr); });
        run.Resume();
        while (run.Progress() < 40)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        run.Interrupt();
        run.WaitFor();
        writing.join();
        ::close(descriptor);
        EXPECT_FALSE(writer.Error());
        recorded.resize(writer.Samples());
    }
    const std::vector<TSample> logged = LoggedSamples();
    ASSERT_EQ(logged.size(), recorded.size()) << "every read is in the file, and no read after the last";
    ExpectScriptValues(logged);
    const TSigrokReading reading = ReadWithSigrok(timed);
    EXPECT_EQ(reading.Channels, AllNames());
    EXPECT_EQ(Changes(reading.Samples), Changes(AsSigrokUnits(logged)));

    const struct {
        TOutputFormat Format;
        const char* File;
        const char* Input;
    } grids[] = {
        {TOutputFormat::Binary, "rec.bin", "binary:numchannels=17"},
        {TOutputFormat::Csv, "rec.csv", "csv"},
        {TOutputFormat::Vcd, "grid.vcd", ""},
    };
    for (const auto& g : grids) {
        SCOPED_TRACE(g.File);
        StreamRecording(scratch.File(g.File).c_str(), g.Format, logged, RateHz, AllLines);
        const TSigrokReading read = ReadWithSigrok(scratch.File(g.File), g.Input);
        if (g.Format != TOutputFormat::Binary) {
            EXPECT_EQ(read.Channels, AllNames());
        }
        const std::string expected = AsSigrokUnits(logged);
        EXPECT_EQ(g.Format == TOutputFormat::Vcd ? Changes(read.Samples) : read.Samples,
                  g.Format == TOutputFormat::Vcd ? Changes(expected) : expected);
    }
}

}  // namespace
