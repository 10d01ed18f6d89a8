// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture's logic-analyzer triggers on the simulated port: scripted status reads,
// each capture compared read by read with the port's log; the pre-trigger samples, the
// refusals, the wait's limit and progress, Ctrl-C in a wait that keeps a ring, and the
// trigger's position in the summary and in each text format, read back by sigrok-cli.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sampling/SampleLines.h"
#include "tests/capture/CaptureFiles.h"
#include "tests/capture/CaptureProcess.h"
#include "tests/capture/ScriptedPortTest.h"
#include "tests/support/SigrokReadBack.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

class CaptureTriggers : public TScriptedPortTest {};

// The sample index the summary gives for the trigger, and its time in ns; -1 without.
std::pair<long long, double> SummaryTrigger(const std::string& errors, const std::string& what = "trigger")
{
    const std::size_t at = errors.find("\n" + what + " at sample ");
    long long index = -1;
    double time = 0;
    char unit[8] = {};
    if (at == std::string::npos ||
        std::sscanf(errors.c_str() + at + what.size() + 1, " at sample %lld, %lf %7s from the first sample\n", &index,
                    &time, unit) != 3)
        return {-1, 0};
    const std::map<std::string, double> scale = {{"ns", 1}, {"µs", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    return {index, scale.contains(unit) ? time * scale.at(unit) : -1};
}

struct TriggerCase {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::uint8_t> script;
    std::size_t triggerRead;  // the script's read that meets the list
    std::size_t asked;        // the pre-trigger count asked for
    std::size_t pretrigger;   // samples expected before it
};

TEST_F(CaptureTriggers, TheCaptureHoldsTheReadsBeforeTheTriggerReadItAndThoseAfterAsTheLogHasThem)
{
    // /ERROR 0x08, ONLINE 0x10, PAPEROUT 0x20, ACK 0x40, BUSY 0x80; bits 0-2 vary to tell reads apart.
    const TriggerCase cases[] = {
        {"/ERROR falling AND ACK at 1, each alone met earlier",
         {"--triggers", "/ERROR=f,ACK=1", "--pretrigger", "3"},
         {0x08, 0x01, 0x42, 0x4B, 0x4C, 0x05, 0x4E, 0x47, 1, 2, 3, 4, 5, 6, 7},
         7,
         3,
         3},
        {"three levels by names and bit numbers",
         {"-t", "error=1,4=0,PAPEROUT=1", "--pretrigger", "2"},
         {0x38, 0x18, 0x21, 0x0A, 0x3B, 0x2C, 1, 2, 3, 4, 5, 6, 7},
         5,
         2,
         2},
        {"either edge on ONLINE, the others constant",
         {"--triggers", "ONLINE=e", "--capture-ratio", "50"},
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xB6, 0xB7, 0xB0, 1, 2, 3, 4, 5, 6, 7},
         6,
         4,
         4},
        {"rising ACK, no ring",
         {"--triggers", "ack=r"},
         {0x40, 0x41, 0x02, 0x03, 0x44, 1, 2, 3, 4, 5, 6, 7, 8},
         4,
         0,
         0},
        {"the trigger before the ring is full",
         {"--triggers", "BUSY=1", "--pretrigger", "6"},
         {0x01, 0x02, 0x83, 1, 2, 3, 4, 5, 6, 7, 8},
         2,
         6,
         2},
    };
    constexpr std::size_t N = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Log());
        std::string script;
        for (const auto v : c.script)
            script += std::to_string(v) + " ";
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"--samples", std::to_string(N), "--interval", "5", "-o", Out("capture.csv"),
                                           "--times", Out("times.txt")});
        const auto result = RunCapture(arguments, out.Path(), Port(script));
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;

        const auto log = ReadPortLog(Log());
        const std::size_t asked = c.asked;
        const std::size_t after = N - asked;
        const std::size_t taken = c.pretrigger + after;
        // The wait stopped at the trigger read; the sampling read every one after it.
        ASSERT_EQ(log.Reads.size(), c.triggerRead + after);
        const std::vector<std::uint8_t> expected(
            log.Reads.begin() + static_cast<std::ptrdiff_t>(c.triggerRead - c.pretrigger), log.Reads.end());
        ASSERT_EQ(expected.size(), taken);
        EXPECT_EQ(expected[c.pretrigger], c.script[c.triggerRead]);
        EXPECT_EQ(ReadWithSigrok(Out("capture.csv"), "csv").Samples, AsSigrokSamples(expected));

        const auto times = ReadTimes(Out("times.txt"));
        ASSERT_EQ(times.size(), taken);
        const auto first = log.ReadTimes.begin() + static_cast<std::ptrdiff_t>(c.triggerRead - c.pretrigger);
        for (std::size_t i = 1; i < taken; ++i) {
            EXPECT_GE(times[i] - times[i - 1], 4999u) << "sample " << i << ": one evenly timed stream";
            EXPECT_GT(static_cast<long long>(times[i]), first[static_cast<std::ptrdiff_t>(i)] - first[1]) << i;
        }
        const auto [index, ns] = SummaryTrigger(result.Errors);
        EXPECT_EQ(index, static_cast<long long>(c.pretrigger)) << result.Errors;
        EXPECT_NEAR(ns, static_cast<double>(times[c.pretrigger]), 1 + 0.001 * static_cast<double>(times[c.pretrigger]));
        // A trigger before the ring was full leaves a complete capture of fewer samples.
        EXPECT_THAT(result.Errors, StartsWith(std::to_string(taken) + " samples in ")) << result.Errors;
        EXPECT_THAT(result.Errors, Not(HasSubstr(" of " + std::to_string(N) + " samples")));
        EXPECT_EQ(result.Errors.find("; the capture is complete") != std::string::npos, c.pretrigger < asked)
            << result.Errors;
        if (c.pretrigger < asked) {
            EXPECT_THAT(result.Errors,
                        HasSubstr(std::to_string(c.pretrigger) + " reads stood before the trigger, not the " +
                                  std::to_string(asked) + " pre-trigger reads asked for"));
        }
        EXPECT_TRUE(log.Closed && !log.EventAfterClose);
    }
}

// A data line's rising edge, judged on the data register's reads: the capture holds the
// reads before the trigger read, it and those after, each sample's two registers as the log
// has them, on the channels in the order --channels gives.
TEST_F(CaptureTriggers, ATriggerOnADataLineHoldsTheReadsAroundItAsTheLogHasThem)
{
    // D3 is bit 3 of the data register; the other bits tell the reads apart.
    const std::vector<unsigned> data = {0x00, 0x01, 0x02, 0x08, 0x09, 0x00, 0x0C, 0x04, 0x08, 0x01, 0x02};
    constexpr std::size_t TriggerRead = 3;  // the first read with D3 at 1 after one at 0
    constexpr std::size_t Before = 2;
    constexpr std::size_t N = 5;
    std::string script;
    for (const unsigned v : data)
        script += std::to_string(v) + " ";
    WriteFile(port.File("data.txt"), script);
    auto environment = Port("0x80 0x00 0x80 0x00 0x80 0x00 0x80 0x00 0x80 0x00 0x80");
    environment["VANTREL_SIM_DATA"] = port.File("data.txt");
    const auto result = RunCapture({"-C", "d3,BUSY", "--triggers", "D3=r", "--pretrigger", std::to_string(Before),
                                    "--samples", std::to_string(N), "--interval", "5", "-o", Out("capture.csv")},
                                   out.Path(), environment);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;

    // Each read of the wait and of the sampling reads the status register, then the data register.
    const TPortLog log = ReadPortLog(Log());
    std::vector<std::uint8_t> status;
    std::vector<std::uint8_t> dataRead;
    for (std::size_t i = 0; i < log.Reads.size(); ++i)
        (log.ReadAddresses[i] == 0x279 ? status : dataRead).push_back(log.Reads[i]);
    ASSERT_EQ(status.size(), TriggerRead + N - Before);
    ASSERT_EQ(dataRead.size(), status.size());
    std::string expected;  // sigrok's unit: D3 at bit 0, BUSY at bit 1
    for (std::size_t i = TriggerRead - Before; i < status.size(); ++i) {
        EXPECT_EQ(dataRead[i], data[i]) << "read " << i;
        expected += static_cast<char>(((dataRead[i] >> 3) & 1) | (((status[i] >> 7) & 1) << 1));
    }
    const TSigrokReading reading = ReadWithSigrok(Out("capture.csv"), "csv");
    EXPECT_EQ(reading.Channels, (std::vector<std::string>{"D3", "BUSY"}));
    EXPECT_EQ(reading.Samples, expected);
    EXPECT_THAT(result.Errors, HasSubstr("trigger at sample " + std::to_string(Before)));
}

TEST_F(CaptureTriggers, EachTextFormatCarriesTheTriggersIndexAndTimeAndSigrokReadsItsSamples)
{
    std::string script = "0x10*20 0x00 ";
    for (int v = 0; v < 30; ++v)
        script += std::to_string(v % 2 == 0 ? 0x08 : 0x40) + " ";
    const struct {
        const char* file;
        const char* input;
    } formats[] = {{"capture.vcd", ""}, {"timed.vcd", ""}, {"capture.csv", "csv"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.file);
        std::filesystem::remove(Log());
        std::vector<std::string> arguments = {"--triggers", "ONLINE=f",  "--pretrigger", "10",
                                              "--samples",  "25",        "--interval",   "10",
                                              "-o",         Out(f.file), "--times",      Out("times.txt")};
        if (std::string(f.file) == "timed.vcd")
            arguments.insert(arguments.end(), {"--format", "vcd-timed"});
        const auto result = RunCapture(arguments, out.Path(), Port(script));
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        const auto times = ReadTimes(Out("times.txt"));
        ASSERT_EQ(times.size(), 25u);
        EXPECT_EQ(SummaryTrigger(result.Errors).first, 10);
        const std::string mark = "trigger at sample 10, " + std::to_string(times[10]) + " ns from the first sample\n";
        EXPECT_THAT(Contents(Out(f.file)), HasSubstr(mark));

        // Each run of one value once: a VCD stretches samples to its ticks.
        const auto runs = [](const std::string& samples) {
            std::string once;
            for (const char s : samples)
                if (once.empty() || once.back() != s)
                    once += s;
            return once;
        };
        const auto log = ReadPortLog(Log());
        const std::vector<std::uint8_t> expected(log.Reads.end() - 25, log.Reads.end());
        EXPECT_EQ(expected[10], 0x00) << "the trigger read";
        EXPECT_EQ(runs(ReadWithSigrok(Out(f.file), f.input).Samples), runs(AsSigrokSamples(expected)));
    }
}

TEST_F(CaptureTriggers, EachBadTriggerArgumentEndsWithExitCode2NamingItAndWritingNothing)
{
    const struct {
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {{"--triggers", "FOO=1"}, "\"FOO\""},
        {{"--triggers", "9=1"}, "\"9\""},
        {{"--triggers", "BUSY=x"}, "\"x\""},
        {{"--triggers", "BUSY=1,BUSY=0"}, "BUSY=0: the channel BUSY is already given"},
        {{"--triggers", "BUSY=1,7=0"}, "7=0: the channel BUSY is already given"},
        {{"--triggers", ""}, "--triggers"},
        {{"--triggers", "BUSY=1,"}, "an empty entry"},
        {{"--triggers", "BUSY"}, "BUSY: expected CHANNEL=CONDITION"},
        {{"--triggers", "BUSY=1", "--trigger", "7"}, "--trigger"},
        {{"--triggers", "BUSY=1", "--trigger", "7", "--level", "1"}, "--trigger"},
        {{"--triggers", "BUSY=1", "--level", "1"}, "--level"},
        {{"--pretrigger", "3"}, "--pretrigger"},
        {{"--trigger", "7", "--pretrigger", "3"}, "--pretrigger"},
        {{"--triggers", "BUSY=1", "--pretrigger", "10", "--samples", "10"}, "--pretrigger"},
        {{"--triggers", "BUSY=1", "--pretrigger", "-1"}, "--pretrigger"},
        {{"--triggers", "BUSY=1", "--capture-ratio", "100"}, "--capture-ratio"},
        {{"--triggers", "BUSY=1", "--capture-ratio", "50", "--pretrigger", "3"}, "--capture-ratio"},
        {{"--capture-ratio", "50"}, "--capture-ratio"},
        {{"--triggers", "BUSY=1", "--wait-limit", "0"}, "--wait-limit"},
        {{"--triggers", "BUSY=1", "--wait-limit", "-1"}, "--wait-limit"},
        {{"--triggers", "BUSY=1", "--wait-limit", "1e3"}, "--wait-limit"},
        {{"--triggers", "BUSY=1", "--wait-limit", "1.2.3"}, "--wait-limit"},
        {{"--wait-limit", "2"}, "--wait-limit: needs --trigger or --triggers"},
    };
    TScratchDir logDir;
    const std::string log = logDir.File("port.log");
    for (const auto& c : cases) {
        TScratchDir directory;
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"-o", "out.csv"});
        const auto result = RunCapture(arguments, directory.Path(), {{"VANTREL_SIM_LOG", log}});
        EXPECT_EQ(result.ExitCode, 2) << c.named << "\n" << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(c.named)) << result.Errors;
        EXPECT_THAT(FilesIn(directory.Path()), IsEmpty()) << c.named;
    }
    EXPECT_FALSE(std::filesystem::exists(log)) << "a refused command line never opens the port";
}

// The limit holds for both waits; the progress line on a terminal shows the time waited,
// and the reads judged for a pattern.
TEST_F(CaptureTriggers, NoTriggerWithinTheWaitLimitEndsWithExitCode4WritingNothing)
{
    const struct {
        std::vector<std::string> arguments;
        const char* shown;
    } cases[] = {
        {{"--triggers", "BUSY=r,ACK=0", "--pretrigger", "100", "--interval", "10"}, "reads judged"},
        {{"--trigger", "7", "--level", "1"}, "waiting for the trigger, 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::filesystem::remove(Log());
        TTerminal terminal;
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"--wait-limit", "1.5", "--samples", "1000", "-o", Out("capture.vcd")});
        const auto start = std::chrono::steady_clock::now();
        TCaptureProcess capture(arguments, out.Path(), Port("0x47"), DemoCapture, terminal.Path());
        const auto result = capture.Wait();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(result.ExitCode, 4);
        const std::string shown = terminal.Read();
        EXPECT_THAT(shown, HasSubstr("vantrel-capture: no trigger within 1.5 s")) << shown;
        EXPECT_THAT(shown, HasSubstr(c.shown)) << shown;
        EXPECT_THAT(shown, Not(HasSubstr("samples in"))) << shown;
        EXPECT_GE(seconds, 1.5);
        EXPECT_LT(seconds, 4.0);  // the limit and a loaded machine's start of a sanitized program
        EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
        const auto log = ReadPortLog(Log());
        EXPECT_TRUE(log.Closed && !log.EventAfterClose);
    }
}

TEST_F(CaptureTriggers, CtrlCInARingWaitKeepsTheRingAsThePretriggerPartAndSamplesAtOnce)
{
    std::string script;
    for (int i = 0; i < 4000; ++i)
        script += std::to_string((i % 16) << 3) + " ";  // BUSY never reads 1; each read tells from the next
    constexpr std::size_t N = 40, P = 15;
    TCaptureProcess capture({"--triggers", "BUSY=1", "--pretrigger", std::to_string(P), "--samples", std::to_string(N),
                             "--interval", "100", "-o", Out("capture.csv"), "--times", Out("times.txt")},
                            out.Path(), Port(script));
    ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 2000; }));
    capture.Interrupt();
    const auto result = capture.Wait();
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("Ctrl-C: the wait ends, sampling starts at once"));
    EXPECT_EQ(SummaryTrigger(result.Errors, "Ctrl-C in place of the trigger").first, static_cast<long long>(P))
        << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr(std::to_string(N) + " samples in "));

    // The ring's reads up to the one whose delay the Ctrl-C cut short, then N - P samples:
    // every read the port gave in the capture's span.
    const auto log = ReadPortLog(Log());
    ASSERT_GT(log.Reads.size(), N);
    const std::vector<std::uint8_t> expected(log.Reads.end() - N, log.Reads.end());
    EXPECT_EQ(ReadWithSigrok(Out("capture.csv"), "csv").Samples, AsSigrokSamples(expected));
    EXPECT_THAT(Contents(Out("capture.csv")), HasSubstr("; Ctrl-C in place of the trigger at sample 15, "));
    const auto times = ReadTimes(Out("times.txt"));
    ASSERT_EQ(times.size(), N);
    for (std::size_t i = 1; i < N; ++i)
        EXPECT_GE(times[i] - times[i - 1], 99999u) << i;
    EXPECT_TRUE(log.Closed && !log.EventAfterClose);
}

TEST_F(CaptureTriggers, TheReadAfterTheTriggerFollowsItAtTheIntervalThoughManyReadsWereKept)
{
    // 300000 kept reads: copying them takes some hundred periods. A machine stall can land
    // between the trigger read and the next one, but not in each of three tries; a sampler
    // that copies the kept reads before it samples on stalls there every time.
    constexpr std::size_t Before = 300000;
    std::string script;
    for (std::size_t i = 0; i < Before / 2; ++i)
        script += "0x08 0x00 ";
    script += "0x80 0x88";
    std::string tries;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::filesystem::remove(Log());
        const std::string times = Out("times" + std::to_string(attempt) + ".txt");
        const TCaptureResult result = RunCapture(
            {"--interval", "10", "--triggers", "BUSY=1", "--pretrigger", std::to_string(Before), "--samples",
             std::to_string(Before + 1000), "-o", Out("c" + std::to_string(attempt) + ".csv"), "--times", times},
            out.Path(), Port(script));
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        ASSERT_THAT(result.Errors, HasSubstr("\ntrigger at sample " + std::to_string(Before) + ", "));
        const std::vector<std::uint64_t> t = ReadTimes(times);
        ASSERT_EQ(t.size(), Before + 1000);
        std::vector<std::uint64_t> periods;
        for (std::size_t i = 1; i < t.size(); ++i) {
            ASSERT_GT(t[i], t[i - 1]) << i;
            periods.push_back(t[i] - t[i - 1]);
        }
        std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2),
                         periods.end());
        const std::uint64_t median = periods[periods.size() / 2];
        const std::uint64_t after = t[Before + 1] - t[Before];
        if (after <= 10 * median)
            return;
        tries += " " + std::to_string(after) + " against a median of " + std::to_string(median) + ";";
    }
    ADD_FAILURE() << "the gap after the trigger read, in ns:" << tries;
}

}  // namespace
