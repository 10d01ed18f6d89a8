// SPDX-License-Identifier: GPL-3.0-or-later
// What vantrel-capture writes to the port, read from the simulated port's log: with data or
// control lines the control register once before the first read and back after the last,
// on every end of a capture and of a recording; with the status lines alone nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/capture/CaptureProcess.h"
#include "tests/capture/ScriptedPortTest.h"

using ::testing::HasSubstr;

namespace {

constexpr std::uint32_t Control278 = 0x27A;

// How a case ends the program: by itself, or by signals sent one after another, once one
// was taken, from the phase named.
struct TEnding {
    std::vector<int> signals;
    enum TWhen { Sampling, BeforeSampling, Writing } when = Sampling;
};

struct TEndCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* script;  // the status lines' script
    int exitCode;
    TEnding ending;
    const char* shell = "";  // a shell's command before the program (ulimit)
};

// The start's write precedes the first read of a sample, the end's follows the last read of
// any register and puts back the value read before the start; no other write.
void ExpectWritesAroundTheReads(const TPortLog& log, std::uint8_t started)
{
    ASSERT_EQ(log.Writes.size(), 2u);
    for (const auto& write : log.Writes)
        EXPECT_EQ(write.Address, Control278);
    ASSERT_FALSE(log.ControlReads.empty());
    EXPECT_EQ(log.Writes[0].Value, started);
    EXPECT_EQ(log.Writes[1].Value, log.ControlReads.front()) << "the value read before the start";
    EXPECT_LT(log.ControlReadTimes.front(), log.Writes[0].Time);
    for (const long long t : log.ReadTimes) {
        EXPECT_LT(log.Writes[0].Time, t);
        EXPECT_LT(t, log.Writes[1].Time);
    }
    for (const long long t : log.ControlReadTimes)
        EXPECT_LT(t, log.Writes[1].Time);
    if (log.Closed) {
        EXPECT_LT(log.Writes[1].Time, log.CloseTime);
    }
}

class CapturePortWrites : public TScriptedPortTest {
protected:
    TCaptureResult Run(const TEndCase& c)
    {
        std::filesystem::remove(Log());
        for (const auto& entry : std::filesystem::directory_iterator(out.Path()))
            std::filesystem::remove_all(entry.path());
        const auto environment = Port(c.script);
        const bool shell = *c.shell != '\0';
        TCaptureProcess capture(shell ? AfterShell(c.shell, c.arguments) : c.arguments, out.Path(), environment,
                                shell ? Shell : DemoCapture);
        const auto said = [&capture](const char* text) {
            return Eventually([&] { return capture.Errors().find(text) != std::string::npos; });
        };
        if (!c.ending.signals.empty()) {
            switch (c.ending.when) {
                case TEnding::BeforeSampling:
                    EXPECT_TRUE(Eventually([&] { return !ReadPortLog(Log()).Writes.empty(); }));
                    break;
                case TEnding::Sampling:
                    EXPECT_TRUE(Eventually([&] { return ReadPortLog(Log()).Reads.size() > 100; }));
                    break;
                case TEnding::Writing:
                    EXPECT_TRUE(said("samples in "));
                    break;
            }
        }
        for (std::size_t i = 0; i < c.ending.signals.size(); ++i) {
            capture.Send(c.ending.signals[i]);
            if (i + 1 < c.ending.signals.size()) {
                EXPECT_TRUE(said(c.ending.when == TEnding::Writing ? "the capture is being written" : ": "));
            }
        }
        return capture.Wait();
    }

    // Each case of -C all ends with its exit code, the writes around its reads.
    template <std::size_t N>
    void ExpectEachEndRestores(const TEndCase (&cases)[N])
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (Sanitized && std::string(c.shell).starts_with("ulimit -v"))
                continue;
            const TCaptureResult result = Run(c);
            EXPECT_EQ(result.ExitCode, c.exitCode) << result.Errors;
            // The port's control register held 0x00: the direction bit set, the control lines released.
            ExpectWritesAroundTheReads(ReadPortLog(Log()), 0x24);
        }
    }
};

std::vector<std::string> With(std::vector<std::string> arguments, std::initializer_list<std::string> more)
{
    arguments.insert(arguments.end(), more);
    return arguments;
}

const std::vector<std::string> All = {"-C", "all", "--interval", "200"};
const std::vector<std::string> Recording = {"-C", "all", "--interval", "200", "--continuous", "--format", "vcd-timed"};

TEST_F(CapturePortWrites, EveryEndOfACaptureWritesTheControlRegisterBackAfterItsLastRead)
{
    const TEndCase cases[] = {
        {"the last sample", With(All, {"--samples", "500", "-o", "c.csv"}), "0x42", 0, {}, ""},
        {"Ctrl-C", With(All, {"--samples", "1000000", "-o", "c.csv"}), "0x42", 0, {{SIGINT}}, ""},
        {"SIGTERM", With(All, {"--samples", "1000000", "-o", "c.csv"}), "0x42", 0, {{SIGTERM}}, ""},
        {"a signal before the first sample",
         With({"-C", "all", "--interval", "0"}, {"--samples", "100000000", "-o", "c.csv"}),
         "0x42",
         130,
         {{SIGINT}, TEnding::BeforeSampling},
         ""},
        {"a second signal, which abandons the write",
         With({"-C", "all", "--interval", "0"}, {"--samples", "3000000", "-o", "c.csv"}),
         "0x42",
         130,
         {{SIGINT, SIGINT}, TEnding::Writing},
         ""},
        // A full disk, as /dev/full is; a file size limit would cut the port's log too.
        {"a write error", With(All, {"--samples", "100000", "--format", "csv", "-o", "/dev/full"}), "0x42", 3, {}, ""},
        {"no trigger within the wait limit",
         With(All, {"-t", "BUSY=1", "--wait-limit", "0.3", "-o", "c.csv"}),
         "0x00",
         4,
         {},
         ""},
        {"not enough memory", With(All, {"--samples", "100000000", "-o", "c.sr"}), "0x42", 5, {}, "ulimit -v 250000"},
    };
    ExpectEachEndRestores(cases);
}

TEST_F(CapturePortWrites, EveryEndOfARecordingWritesTheControlRegisterBackAfterItsLastRead)
{
    const TEndCase cases[] = {
        {"--time", With(Recording, {"--time", "200ms", "-o", "r.vcd"}), "0x42", 0, {}, ""},
        {"Ctrl-C", With(Recording, {"-o", "r.vcd"}), "0x42", 0, {{SIGINT}}, ""},
        {"SIGTERM", With(Recording, {"-o", "r.vcd"}), "0x42", 0, {{SIGTERM}}, ""},
        {"a write error", With(Recording, {"-o", "/dev/full"}), "0x42", 3, {}, ""},
        {"no trigger within the wait limit",
         With(Recording, {"-t", "D0=1,BUSY=1", "--wait-limit", "0.3", "-o", "r.vcd"}),
         "0x00",
         4,
         {},
         ""},
        {"not enough memory", With(Recording, {"--buffer", "1G", "-o", "r.vcd"}), "0x42", 5, {}, "ulimit -v 250000"},
    };
    ExpectEachEndRestores(cases);
}

// The program ends without its writer, held up in a write to a pipe that nobody reads.
TEST_F(CapturePortWrites, ARecordingWhoseWriterIsHeldUpWritesTheControlRegisterBackBeforeItEnds)
{
    for (const bool sigterm : {false, true}) {
        SCOPED_TRACE(sigterm ? "one SIGTERM" : "a second Ctrl-C");
        const std::string fifo = Out(sigterm ? "stuck-term" : "stuck");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::filesystem::remove(Log());
        TCaptureProcess reader({"-c", "exec 3< " + fifo + "; exec sleep 60"}, out.Path(), {}, Shell);
        TCaptureProcess capture({"-C", "all", "--continuous", "--interval", "10", "--resample", "1000000", "--format",
                                 "binary", "-o", fifo, "--buffer", "1M"},
                                out.Path(), Port("8 16"));
        EXPECT_TRUE(Eventually([&] { return ReadPortLog(Log()).Reads.size() > 1000; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // more than the pipe takes
        capture.Send(sigterm ? SIGTERM : SIGINT);
        if (!sigterm) {
            EXPECT_TRUE(Eventually([&] { return capture.Errors().find("the recording ends") != std::string::npos; }));
            capture.Send(SIGINT);
        }
        const TCaptureResult result = capture.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 130) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr("the writer is held up"));
        ExpectWritesAroundTheReads(ReadPortLog(Log()), 0x24);
        reader.Send(SIGKILL);
        reader.Wait();
    }
}

TEST_F(CapturePortWrites, EachGroupSetsItsOwnBitsOfTheControlRegisterAndTheStatusLinesNone)
{
    const struct {
        const char* channels;
        int written;  // -1: no write at all
    } cases[] = {
        {"", -1},       {"status", -1},    {"BUSY,ACK", -1},     {"D0", 0x20}, {"data,busy", 0x20},
        {"INIT", 0x04}, {"control", 0x04}, {"/strobe,d7", 0x24},
    };
    for (const auto& c : cases) {
        for (const bool recording : {false, true}) {
            SCOPED_TRACE(std::string(c.channels) + (recording ? " in a recording" : " in a capture"));
            std::vector<std::string> arguments =
                recording ? std::vector<std::string>{"--time", "50ms", "--format", "vcd-timed", "-o", "r.vcd"}
                          : std::vector<std::string>{"--samples", "50", "-o", "c.csv"};
            if (*c.channels != '\0')
                arguments.insert(arguments.end(), {"--channels", c.channels});
            const TCaptureResult result = Run({c.channels, arguments, "0x42", 0, {}, ""});
            EXPECT_EQ(result.ExitCode, 0) << result.Errors;
            const TPortLog log = ReadPortLog(Log());
            EXPECT_FALSE(log.Reads.empty());
            if (c.written < 0) {
                EXPECT_TRUE(log.Writes.empty()) << "the status lines alone write nothing";
            } else {
                ExpectWritesAroundTheReads(log, static_cast<std::uint8_t>(c.written));
            }
        }
    }
}

TEST_F(CapturePortWrites, APortThatCannotGiveTheLinesIsRefusedWithExitCode1WritingNothing)
{
    auto environment = Port("0x42");
    environment["VANTREL_SIM_MODES"] = "PCSPP,ECP";
    const TCaptureResult result = RunCapture({"-C", "D3", "-o", "c.csv"}, out.Path(), environment);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_THAT(result.Errors, HasSubstr("the data lines cannot be read at 0x278: the port is not bidirectional"));
    EXPECT_THAT(result.Errors, HasSubstr("BIOS"));
    EXPECT_TRUE(ReadPortLog(Log()).Writes.empty());
    EXPECT_FALSE(std::filesystem::exists(Out("c.csv")));
    // The status lines alone need nothing of the port's modes.
    EXPECT_EQ(RunCapture({"-C", "status", "--samples", "5", "-o", "c.csv"}, out.Path(), environment).ExitCode, 0);
}

}  // namespace
