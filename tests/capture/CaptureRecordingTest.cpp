// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture's recordings without an end, as real processes on the simulated port: a
// live pipe into sigrok's UART decoder, a streamed file cut by SIGKILL, the refusals, the
// existing-target rule, a closed pipe, the grid against the port's own reads, --time and the
// progress line on a terminal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/capture/CaptureFiles.h"
#include "tests/capture/CaptureProcess.h"
#include "tests/capture/ScriptedPortTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/SerialOnBusy.h"
#include "tests/support/SigrokReadBack.h"
#include "tools/capture/CaptureOptions.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The characters of sigrok-cli's "uart-1: 56" annotation lines.
std::string DecodedText(const std::string& annotations)
{
    std::istringstream lines(annotations);
    std::string text;
    std::string decoder;
    std::string hex;
    while (lines >> decoder >> hex)
        text += static_cast<char>(std::stoi(hex, nullptr, 16));
    return text;
}

// A vcd-timed file's changes in order: the time ("#T", in ticks) and the value of each "#T"
// that changes a line; fails the test on a line it does not know. A file still being
// written, or cut short by a kill, may end inside a line or inside the changes of its last
// time: only the times that another "#T" follows count (a complete file ends with one).
struct TTimedChange {
    std::uint64_t Time;
    std::uint8_t Value;
};
std::vector<TTimedChange> TimedVcdChanges(const std::string& file)
{
    const std::string contents = Contents(file);
    std::istringstream in(contents.substr(0, contents.rfind('\n') + 1));
    std::string line;
    std::vector<TTimedChange> changes;
    std::uint64_t time = 0;
    std::uint8_t value = 0;
    bool definitions = true;
    bool changed = false;
    while (std::getline(in, line)) {
        if (definitions) {
            definitions = line != "$enddefinitions $end";
            continue;
        }
        if (!line.empty() && line[0] == '#') {
            if (changed)
                changes.push_back({time, value});
            changed = false;
            time = std::stoull(line.substr(1));
            continue;
        }
        if (line.empty() || line[0] == '$')  // $dumpvars and its $end
            continue;
        EXPECT_EQ(line.size(), 2u) << line;
        EXPECT_TRUE(line[0] == '0' || line[0] == '1') << line;
        if (line.size() != 2)
            continue;
        const int bit = 3 + (line[1] - '!');
        value = static_cast<std::uint8_t>((value & ~(1 << bit)) | ((line[0] - '0') << bit));
        changed = true;
    }
    return changes;
}

// Their values alone.
std::vector<std::uint8_t> TimedVcdValues(const std::string& file)
{
    std::vector<std::uint8_t> values;
    for (const TTimedChange& change : TimedVcdChanges(file))
        values.push_back(change.Value);
    return values;
}

// A status script of `before` reads alternating 0x00 and 0x08 (BUSY 0), then `after` reads
// alternating 0x80 and 0x88 (BUSY 1): in a vcd-timed file each read is a change.
std::string AlternatingAroundBusy(std::size_t before, std::size_t after)
{
    std::string script;
    script.reserve(5 * (before + after));
    for (std::size_t i = 0; i < before + after; ++i)
        script += (i < before ? (i % 2 ? "8 " : "0 ") : (i % 2 ? "0x88 " : "0x80 "));
    return script;
}

class CaptureRecording : public TScriptedPortTest {
protected:
    // A status script for a port that keeps no log.
    std::string StatusWithoutLog()
    {
        WriteFile(port.File("status.txt"), "8 16 24");
        return port.File("status.txt");
    }
};

TEST_F(CaptureRecording, StreamsBinaryIntoSigroksUartDecoderWhileRecordingAndCtrlCEndsBoth)
{
    const std::string fifo = Out("line");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string decoded = port.File("decoded.txt");
    TCaptureProcess decoder({"-c",
                             "exec stdbuf -oL sigrok-cli -I binary:numchannels=8:samplerate=1000 -i - -P "
                             "uart:rx=7:baudrate=100:invert_rx=yes -A uart=rx-data < " +
                                 fifo + " > " + decoded},
                            out.Path(), {}, Shell);
    // At 100 Bd a stall of the sampling shorter than half a bit (5 ms) leaves a frame whole;
    // one copy of the text that met no longer one is enough, and there are twenty.
    std::string script;
    for (int copy = 0; copy < 20; ++copy)
        script += HeldSerialScript("Vantrel demo\r\n", 10'000);
    TCaptureProcess capture({"--continuous", "--interval", "1000", "--format", "binary", "-o", fifo}, out.Path(),
                            Port(script));
    EXPECT_TRUE(Eventually([&] {
        return DecodedText(Contents(decoded)).find("Vantrel demo\r\n") != std::string::npos;
    })) << Contents(decoded);
    capture.Interrupt();
    const TCaptureResult recorded = capture.Wait();
    EXPECT_EQ(recorded.ExitCode, 0) << recorded.Errors;
    EXPECT_THAT(recorded.Errors, HasSubstr("On a grid of 1000 Hz"));
    EXPECT_EQ(decoder.Wait().ExitCode, 0);
}

TEST_F(CaptureRecording, SigkillLeavesAStreamedTimedVcdThatIsAnExactPrefixOfTheReads)
{
    std::vector<std::uint8_t> script;
    for (int i = 0; i < 60000; ++i)
        script.push_back(static_cast<std::uint8_t>((i % 32) << 3));  // every read differs from the one before
    const std::string file = Out("rec.vcd");
    TCaptureProcess capture({"--continuous", "--interval", "100", "--format", "vcd-timed", "-o", file}, out.Path(),
                            Port(StatusScript(script)));
    // 3 s of the recording, by its own reads, whatever the machine's pace.
    EXPECT_TRUE(Eventually([&] { return TimedVcdValues(file).size() >= 30000; }));
    capture.Send(SIGKILL);
    capture.Wait();
    const std::vector<std::uint8_t> values = TimedVcdValues(file);
    ASSERT_GE(values.size(), 30000u);
    ASSERT_LE(values.size(), script.size());
    EXPECT_TRUE(std::equal(values.begin(), values.end(), script.begin()));
    const TProgramRun read = RunProgram({"sigrok-cli", "-i", file, "-O", "bits"});
    EXPECT_EQ(read.ExitCode, 0) << read.Err;
}

TEST_F(CaptureRecording, EachOperatorSignalEndsTheRecordingWithACompleteFileAndTheSummary)
{
    const std::pair<int, const char*> signals[] = {{SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        const std::string file = Out(std::string(name) + ".vcd");
        std::filesystem::remove(Log());
        TCaptureProcess capture({"--continuous", "--interval", "100", "--format", "vcd-timed", "-o", file}, out.Path(),
                                Port("8 16 24 32"));
        // Past the script's four values, which the file then holds once the recording ends.
        EXPECT_TRUE(Eventually([&] { return ReadPortLog(Log()).Reads.size() >= 4; }));
        capture.Send(signal);
        const TCaptureResult result = capture.Wait();
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(std::string(name) + ": the recording ends"));
        // The summary counts every read of the port, and the writer's bytes.
        const std::size_t reads = ReadPortLog(Log()).Reads.size();
        EXPECT_THAT(result.Errors, HasSubstr(std::to_string(reads) + " samples in "));
        EXPECT_THAT(result.Errors, HasSubstr(std::to_string(std::filesystem::file_size(file)) + " bytes written."));
        // Its end: the last sample's period, after the last change.
        const std::string vcd = Contents(file);
        EXPECT_EQ(vcd[vcd.rfind('\n', vcd.size() - 2) + 1], '#') << vcd.substr(vcd.size() - 40);
        EXPECT_EQ(TimedVcdValues(file), (std::vector<std::uint8_t>{8, 16, 24, 32}));
    }
}

// The values of a csv file's lines after its header, each run of one value once.
std::vector<std::uint8_t> CsvValues(const std::string& file)
{
    std::ifstream in(file);
    std::vector<std::uint8_t> values;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == ';' || line[0] == '/')
            continue;
        std::uint8_t value = 0;
        for (std::size_t bit = 0; bit < 5; ++bit)
            value = static_cast<std::uint8_t>(value | ((line.at(2 * bit) - '0') << (3 + bit)));
        if (values.empty() || values.back() != value)
            values.push_back(value);
    }
    return values;
}

TEST_F(CaptureRecording, StreamedVcdAndCsvOnTheirGridHoldEveryReadAndSigrokReadsThem)
{
    // Reads at least a grid period apart: each one stands at a grid time at least.
    const struct {
        const char* format;
        std::vector<std::uint8_t> (*values)(const std::string&);
        std::vector<std::string> input;
    } cases[] = {{"vcd", TimedVcdValues, {}}, {"csv", CsvValues, {"-I", "csv"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string file = Out(std::string("rec.") + c.format);
        const TCaptureResult result = RunCapture(
            {"--time", "30", "--interval", "100", "--resample", "10000", "-o", file}, out.Path(), Port("8 16 24 32"));
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_EQ(c.values(file), (std::vector<std::uint8_t>{8, 16, 24, 32}));
        std::vector<std::string> read = {"sigrok-cli"};
        read.insert(read.end(), c.input.begin(), c.input.end());
        read.insert(read.end(), {"-i", file, "-O", "bits"});
        const TProgramRun sigrok = RunProgram(read);
        EXPECT_EQ(sigrok.ExitCode, 0) << sigrok.Err;
        EXPECT_THAT(sigrok.Out, HasSubstr("BUSY:")) << sigrok.Out;
    }
}

TEST_F(CaptureRecording, ARecordingStartsAtItsTriggerWithThePretriggerReads)
{
    const std::string file = Out("rec.vcd");
    const TCaptureResult result = RunCapture({"--time", "20", "--interval", "100", "--triggers", "ONLINE=r",
                                              "--pretrigger", "3", "--format", "vcd-timed", "-o", file},
                                             out.Path(), Port("0*100 8*100 16 24 32"));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("trigger at sample 3, "));
    EXPECT_EQ(TimedVcdValues(file), (std::vector<std::uint8_t>{8, 16, 24, 32}));
    // The control register is read once, before the wait's first read, and its lines given.
    const TPortLog log = ReadPortLog(Log());
    ASSERT_EQ(log.ControlReads.size(), 1u);
    EXPECT_LT(log.ControlReadTimes.front(), log.ReadTimes.front());
    EXPECT_THAT(result.Errors, HasSubstr("control lines before the first sample (register 0x00): "));
    // Three pre-trigger reads, 100 µs apart at least, before the trigger read's change;
    // the header names the trigger's place, as one capture's does.
    const std::string vcd = Contents(file);
    EXPECT_THAT(vcd.substr(0, vcd.find("$enddefinitions")), HasSubstr("\n  trigger at sample 3, "));
    const std::size_t trigger = vcd.find("\n0!\n");
    ASSERT_NE(trigger, std::string::npos);
    const std::size_t time = vcd.rfind("\n#", trigger);
    EXPECT_GE(std::stoull(vcd.substr(time + 2)), 30u) << "in 10 µs ticks";
}

TEST_F(CaptureRecording, ATimeThatEndsDuringTheHandOverOfAMillionPretriggerReadsKeepsEveryReadInOrder)
{
    // A million kept reads, 16 times the ring's 65536 slots; the recording ends 1 ms after
    // the trigger, while the writer is still taking them.
    constexpr std::size_t Before = 1000000;
    const std::string file = Out("rec.vcd");
    WriteFile(port.File("status.txt"), AlternatingAroundBusy(Before, 1000000));
    const TCaptureResult result =
        RunCapture({"--time", "1ms", "--interval", "0", "--triggers", "BUSY=1", "--pretrigger", std::to_string(Before),
                    "--buffer", "1M", "--format", "vcd-timed", "-o", file},
                   out.Path(), {{"VANTREL_SIM_STATUS", port.File("status.txt")}});
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    const std::vector<TTimedChange> changes = TimedVcdChanges(file);
    ASSERT_GT(changes.size(), Before + 1);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::uint8_t expected = (i < Before ? 0x00 : 0x80) | (i % 2 ? 0x08 : 0x00);
        ASSERT_EQ(changes[i].Value, expected) << "read " << i;
        if (i > 0) {
            ASSERT_GT(changes[i].Time, changes[i - 1].Time) << "read " << i;
        }
    }
    EXPECT_EQ(result.Errors.rfind(std::to_string(changes.size()) + " samples in ", 0), 0u) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("trigger at sample " + std::to_string(Before) + ", "));
}

TEST_F(CaptureRecording, TheReadAfterTheTriggerFollowsItAtTheIntervalWhilePretriggerReadsAreHandedOver)
{
    // 300000 kept reads, more than four times the ring's 65536 slots, each a change at its
    // time. A machine stall can land between the trigger read and the next one, but not in
    // each of three tries; a sampler that waits for the kept reads to be written stalls there
    // every time.
    constexpr std::size_t Before = 300000;
    WriteFile(port.File("status.txt"), AlternatingAroundBusy(Before, 100000));
    std::string tries;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string file = Out("rec" + std::to_string(attempt) + ".vcd");
        const TCaptureResult result =
            RunCapture({"--time", "100ms", "--interval", "10", "--triggers", "BUSY=1", "--pretrigger",
                        std::to_string(Before), "--buffer", "1M", "--format", "vcd-timed", "-o", file},
                       out.Path(), {{"VANTREL_SIM_STATUS", port.File("status.txt")}});
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(" s) in a ring of 65536 reads; "));  // 1M of twelve-byte reads
        const std::vector<TTimedChange> changes = TimedVcdChanges(file);
        ASSERT_GT(changes.size(), Before + 100);
        ASSERT_EQ(changes[Before - 1].Value, 0x08);
        ASSERT_EQ(changes[Before].Value, 0x80);  // the trigger read
        std::vector<std::uint64_t> periods;
        for (std::size_t i = 1; i < changes.size(); ++i)
            periods.push_back(changes[i].Time - changes[i - 1].Time);
        std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2),
                         periods.end());
        const std::uint64_t median = periods[periods.size() / 2];
        const std::uint64_t after = changes[Before + 1].Time - changes[Before].Time;
        if (after <= 10 * median)
            return;
        tries += " " + std::to_string(after) + " against a median of " + std::to_string(median) + ";";
    }
    ADD_FAILURE() << "the gap after the trigger read, in 1 µs ticks:" << tries;
}

TEST_F(CaptureRecording, APortThatGoesAwayEndsTheFileAtTheLastReadKnownToBeItsOwn)
{
    // 200 reads alternating 0x00 and 0x08, then 0x00 for 150 ms, then the port is gone: every
    // read after it gives 0xFF, which no file may hold.
    std::string script;
    for (int i = 0; i < 200; ++i)
        script += i % 2 ? "8 " : "0 ";
    script += "0@150000 gone@1";
    WriteFile(port.File("status.txt"), script);
    const struct {
        const char* what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"a recording", {"--continuous", "--format", "vcd-timed"}},
        {"a recording on a grid", {"--continuous", "--format", "binary"}},
        {"one capture", {"--samples", "2000", "--format", "vcd-timed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = c.arguments;
        const std::string file = Out(std::string("gone.") + (c.arguments[2] == "binary" ? "bin" : "vcd"));
        arguments.insert(arguments.end(), {"--interval", "1000", "-o", file});
        const TCaptureResult result =
            RunCapture(arguments, out.Path(), {{"VANTREL_SIM_STATUS", port.File("status.txt")}});
        EXPECT_EQ(result.ExitCode, 1) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr("the port went away"));
        std::vector<std::uint8_t> values;
        if (c.arguments[2] == "binary") {
            const std::string bytes = Contents(file);
            for (std::size_t i = 0; i < bytes.size(); ++i)
                if (i == 0 || bytes[i] != bytes[i - 1])
                    values.push_back(static_cast<std::uint8_t>(bytes[i]));
        } else {
            values = TimedVcdValues(file);
        }
        // The alternating reads and the held 0x00, in order; nothing of the dead port.
        ASSERT_GE(values.size(), 200u);
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], i % 2 ? 0x08 : 0x00) << "change " << i << " of " << values.size();
        EXPECT_LE(values.size(), 201u);
    }
}

TEST_F(CaptureRecording, ACtrlCInAPatternWaitRecordsTheKeptReadsAndEndsThere)
{
    // BUSY never reads 1; each read differs from the one before it.
    const std::string file = Out("rec.vcd");
    TCaptureProcess capture({"--continuous", "--interval", "100", "--triggers", "BUSY=1", "--pretrigger", "5",
                             "--format", "vcd-timed", "-o", file},
                            out.Path(), Port(AlternatingAroundBusy(100000, 0)));
    ASSERT_TRUE(Eventually([&] { return ReadPortLog(Log()).Reads.size() > 20; }));
    capture.Interrupt();
    const TCaptureResult result = capture.Wait();
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("\n5 samples in "));
    const std::vector<std::uint8_t> values = TimedVcdValues(file);
    ASSERT_EQ(values.size(), 5u);
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_EQ(values[i] ^ values[i - 1], 0x08) << i;
}

TEST_F(CaptureRecording, ARecordingEndedInItsTriggerWaitKeepsNoFile)
{
    // BUSY reads 0 throughout: the trigger never comes.
    const struct {
        const char* what;
        std::vector<std::string> more;
        bool interrupt;
        int exitCode;
        const char* said;
    } cases[] = {
        {"a Ctrl-C", {}, true, 0, "Nothing was recorded, so "},
        {"the wait limit", {"--wait-limit", "0.3"}, false, 4, "vantrel-capture: no trigger within 0.3 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Log());
        std::vector<std::string> arguments = {"--continuous", "--interval", "100", "--triggers",  "BUSY=1",
                                              "--format",     "vcd-timed",  "-o",  Out("rec.vcd")};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        TCaptureProcess capture(arguments, out.Path(), Port("0x47"));
        if (c.interrupt) {
            ASSERT_TRUE(Eventually([&] { return ReadPortLog(Log()).Reads.size() > 10; }));
            capture.Interrupt();
        }
        const TCaptureResult result = capture.Wait();
        EXPECT_EQ(result.ExitCode, c.exitCode) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(c.said));
        EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
    }
}

TEST_F(CaptureRecording, AFullFilesystemEndsTheRecordingWithExitCode3KeepingWhatFits)
{
    const std::string full = Out("full");
    std::filesystem::create_directory(full);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    const std::string file = full + "/rec.bin";
    const TCaptureResult result =
        RunCapture({"--continuous", "--interval", "10", "--resample", "10000000", "--format", "binary", "-o", file},
                   out.Path(), Port("8 16"));
    const std::string bytes = Contents(file);
    umount(full.c_str());
    EXPECT_EQ(result.ExitCode, 3) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr(std::strerror(ENOSPC)));
    EXPECT_GT(bytes.size(), 128u * 1024);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], 8);
    EXPECT_EQ(bytes.find_first_not_of(std::string("\x08\x10", 2)), std::string::npos);
}

// The number that follows `before` in `text`; 0 when there is none.
std::uint64_t NumberAfter(const std::string& text, const std::string& before)
{
    const std::size_t at = text.find(before);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + before.size()));
}

TEST_F(CaptureRecording, AFullDiskOrFileSizeLimitLeavesWholeUnitsThatSigrokReadsAndTheSummaryCounts)
{
    const std::string small = Out("small");
    std::filesystem::create_directory(small);
    const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=300k") == 0;
    const struct {
        const char* format;
        const char* sigrokInput;  // empty: no grid
    } formats[] = {
        {"csv", "csv"}, {"binary", "binary:numchannels=8:samplerate=100000"}, {"vcd", "vcd"}, {"vcd-timed", ""}};
    for (const bool sizeLimit : {false, true}) {
        if (!sizeLimit && !mounted)
            continue;  // no tmpfs can be mounted here
        for (const auto& f : formats) {
            SCOPED_TRACE(std::string(f.format) + (sizeLimit ? " under ulimit -f" : " on a full tmpfs"));
            const std::string file = (sizeLimit ? Out("f.") : small + "/f.") + std::string(f.format);
            std::vector<std::string> arguments = {"--continuous", "--interval", "10", "--format", f.format, "-o", file};
            if (*f.sigrokInput != '\0')
                arguments.insert(arguments.end(), {"--resample", "100000"});
            WriteFile(port.File("status.txt"), AlternatingAroundBusy(1000000, 0));
            const std::map<std::string, std::string> environment = {{"VANTREL_SIM_STATUS", port.File("status.txt")}};
            const TCaptureResult result =
                sizeLimit ? RunCapture(AfterShell("ulimit -f 600", arguments), out.Path(), environment, Shell)
                          : RunCapture(arguments, out.Path(), environment);
            EXPECT_EQ(result.ExitCode, 3) << result.Errors;
            const std::string contents = Contents(file);
            ASSERT_GT(contents.size(), 100000u);
            if (*f.sigrokInput != '\0') {
                const std::uint64_t held = NumberAfter(result.Errors, "the file holds ");
                EXPECT_EQ(NumberAfter(result.Errors, "Hz: "), held) << result.Errors;
                const TSigrokReading reading = ReadWithSigrok(file, f.sigrokInput);
                // A VCD's samples are its ticks, finer than the grid.
                const std::uint64_t perGrid = reading.SampleRateHz > 100000 ? reading.SampleRateHz / 100000 : 1;
                EXPECT_EQ(reading.Samples.size(), held * perGrid) << result.Errors;
                if (std::string(f.format) != "binary") {
                    EXPECT_EQ(contents.back(), '\n');
                }
            } else {
                // Each read is a time of its own, in order; the cut leaves whole times only.
                const std::uint64_t held = NumberAfter(result.Errors, "the file holds the first ");
                const std::vector<TTimedChange> changes = TimedVcdChanges(file);
                for (std::size_t i = 1; i < changes.size(); ++i)
                    ASSERT_GT(changes[i].Time, changes[i - 1].Time) << i;
                // The file's end follows its last whole time, so that every time counts.
                EXPECT_EQ(changes.size(), held) << result.Errors;
                EXPECT_EQ(contents.back(), '\n');
                EXPECT_EQ(RunProgram({"sigrok-cli", "-I", "vcd", "-i", file, "-O", "bits"}).ExitCode, 0);
            }
            std::filesystem::remove(file);  // room for the next
        }
    }
    if (mounted)
        umount(small.c_str());
}

TEST_F(CaptureRecording, ASecondSignalOrOneSigtermAfterFiveSecondsEndsARecordingWhoseWriterIsHeldUp)
{
    const struct {
        const char* what;
        bool sigterm;  // else two Ctrl-Cs
        const char* said;
    } cases[] = {
        {"a second Ctrl-C", false, "the writer is held up"},
        {"one SIGTERM, as timeout(1) or a service's stop sends", true, "SIGTERM: the file was not complete within 5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A reader that opens the pipe and never reads: the writer's write waits for good.
        const std::string fifo = Out(c.sigterm ? "stuck-term" : "stuck");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::filesystem::remove(Log());
        TCaptureProcess reader({"-c", "exec 3< " + fifo + "; exec sleep 60"}, out.Path(), {}, Shell);
        TCaptureProcess capture({"--continuous", "--interval", "10", "--resample", "1000000", "--format", "binary",
                                 "-o", fifo, "--buffer", "1M"},
                                out.Path(), Port("8 16"));
        // Sampling, by the port's own log; half a second on it makes 500000 bytes on the grid,
        // more than the pipe takes, whatever the pace of the reads.
        EXPECT_TRUE(Eventually([&] { return SizeOf(Log()) > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (c.sigterm) {
            capture.Send(SIGTERM);
        } else {
            capture.Interrupt();
            EXPECT_TRUE(Eventually([&] { return capture.Errors().find("the recording ends") != std::string::npos; }));
            capture.Interrupt();
        }
        const TCaptureResult result = capture.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 130) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(c.said));
        reader.Send(SIGKILL);
        reader.Wait();
    }
}

TEST_F(CaptureRecording, TheFirstSignalAfterTimeRanOutLetsTheFileCompleteWithTheSummary)
{
    // The reader opens the pipe and reads only after two seconds: the 200 ms recording,
    // 200 KB of changes, is still being written when the Ctrl-C comes.
    const std::string fifo = Out("slow");
    const std::string file = Out("rec.vcd");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TCaptureProcess reader({"-c", "exec 3< " + fifo + "; sleep 2; exec cat <&3 > " + file}, out.Path(), {}, Shell);
    WriteFile(port.File("status.txt"), AlternatingAroundBusy(100000, 0));
    TCaptureProcess capture({"--time", "200ms", "--interval", "10", "--format", "vcd-timed", "-o", fifo}, out.Path(),
                            {{"VANTREL_SIM_STATUS", port.File("status.txt")}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    capture.Interrupt();
    const TCaptureResult result = capture.Wait(std::chrono::seconds(30));
    reader.Wait();
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("Ctrl-C: the file is being completed (again: it ends at the sample reached)"));
    const std::vector<std::uint8_t> values = TimedVcdValues(file);
    ASSERT_GT(values.size(), 1000u);
    EXPECT_THAT(result.Errors, HasSubstr("\n" + std::to_string(values.size()) + " samples in "));
    EXPECT_EQ(Contents(file).back(), '\n');
}

TEST_F(CaptureRecording, AReaderThatTheSameCtrlCEndedFirstClosesThePipeWithoutAnError)
{
    // As README's live decode: a Ctrl-C reaches the reader and the capture alike.
    const std::string fifo = Out("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TCaptureProcess reader({"-c", "exec cat " + fifo + " > /dev/null"}, out.Path(), {}, Shell);
    TCaptureProcess capture(
        {"--continuous", "--interval", "10", "--resample", "100000", "--format", "binary", "-o", fifo}, out.Path(),
        Port("8 16"));
    EXPECT_TRUE(Eventually([&] { return SizeOf(Log()) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reader.Send(SIGKILL);
    reader.Wait();
    capture.Interrupt();
    const TCaptureResult result = capture.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("Ctrl-C: the recording ends"));
    EXPECT_THAT(result.Errors, HasSubstr("bytes written."));
    EXPECT_THAT(result.Errors, Not(HasSubstr(std::strerror(EPIPE))));
}

// The resident size of process `pid` in bytes (VmRSS).
std::uint64_t ResidentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST_F(CaptureRecording, TheResidentSizeStaysFlatOverTwelveSecondsAtInterval0)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's own records of the threads' accesses grow with the time";
#endif
    TCaptureProcess capture(
        {"--time", "12s", "--interval", "0", "--resample", "1000000", "--format", "binary", "-o", "/dev/null"},
        out.Path(), {{"VANTREL_SIM_STATUS", StatusWithoutLog()}});  // no log of its reads
    // The default ring of 64 MiB, four million reads, resident; then a second of the writer.
    EXPECT_TRUE(Eventually([&] { return ResidentBytes(capture.Pid()) > std::uint64_t{36} << 20; }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::uint64_t start = ResidentBytes(capture.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const std::uint64_t end = ResidentBytes(capture.Pid());
    const TCaptureResult result = capture.Wait();
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_LT(end, start + (std::uint64_t{8} << 20)) << start << " bytes after a second, " << end << " at the end";
}

TEST_F(CaptureRecording, RefusesBadRecordingsBeforeThePortOpensCreatingNothing)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--continuous", "--format", "sr"},
         "--format: sr cannot be written as it goes; a recording writes vcd-timed, vcd, csv or binary"},
        {{"--time", "1s", "--format", "dump"}, "--format: dump cannot be written"},
        {{"--continuous", "--samples", "10", "--format", "vcd-timed"}, "--samples: a recording"},
        {{"--continuous", "--format", "binary"}, "--resample: a recording in binary at --interval 0"},
        {{"--continuous", "--format", "csv"}, "--resample: a recording in csv at --interval 0"},
        {{"--time", "0", "--format", "vcd-timed"}, "--time: expected a time above 0"},
        {{"--time", "-5", "--format", "vcd-timed"}, "--time: expected"},
        {{"--time", "5x", "--format", "vcd-timed"}, "--time: expected"},
        {{"--time", "s", "--format", "vcd-timed"}, "--time: expected"},
        {{"--continuous", "--buffer", "512K", "--format", "vcd-timed"}, "--buffer: expected a size of at least 1M"},
        {{"--continuous", "--buffer", "100000G", "--format", "vcd-timed"}, "--buffer: more than the machine's memory"},
        {{"--continuous", "--interval", "10", "--resample", "0", "--format", "binary"}, "--resample"},
        {{"--interval", "10", "--resample", "1000000001", "--format", "binary"}, "--resample"},
        {{"--resample", "1000", "--format", "vcd-timed"}, "--resample: vcd-timed has no fixed rate"},
        // Below 1 Hz the grid the interval names has no whole rate.
        {{"--continuous", "--interval", "2000001", "--format", "vcd"},
         "--interval: a recording in vcd at 2000001 µs would be on a grid below 1 Hz; --resample gives the grid's "
         "rate, vcd-timed keeps"},
        {{"--continuous", "--interval", "3000000", "--format", "csv"}, "--interval: a recording in csv at 3000000 µs"},
        {{"--time", "5s", "--interval", "2500000", "--format", "binary"}, "--interval: a recording in binary"},
        {{"--continuous", "--triggers", "BUSY=1", "--capture-ratio", "10", "--format", "vcd-timed"},
         "--capture-ratio: a recording has no count to take a percentage of; --pretrigger"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-o", Out("rec")});
        SCOPED_TRACE(arguments[0] + " " + arguments[1] + " " + arguments[2]);
        const TCaptureResult result = RunCapture(arguments, out.Path(), Port("8"));
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_THAT(result.Errors, HasSubstr(c.message));
        EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(Log()));
    }
}

TEST_F(CaptureRecording, AnExistingFileIsRefusedUnlessForced)
{
    const std::string file = Out("rec.bin");
    WriteFile(file, "kept");
    const std::vector<std::string> recording = {"--time", "50", "--interval", "100", "--format", "binary", "-o", file};
    const TCaptureResult refused = RunCapture(recording, out.Path(), Port("8"));
    EXPECT_EQ(refused.ExitCode, 3);
    EXPECT_THAT(refused.Errors, HasSubstr("the file exists"));
    EXPECT_THAT(refused.Errors, HasSubstr("--force"));
    EXPECT_EQ(Contents(file), "kept");
    EXPECT_FALSE(std::filesystem::exists(Log()));

    std::vector<std::string> forced = recording;
    forced.push_back("--force");
    const TCaptureResult written = RunCapture(forced, out.Path(), Port("8"));
    EXPECT_EQ(written.ExitCode, 0) << written.Errors;
    const std::string bytes = Contents(file);
    // Binary has no times: it holds the grid at the interval, each byte one grid sample.
    EXPECT_THAT(written.Errors, HasSubstr("On a grid of 10000 Hz: " + std::to_string(bytes.size()) + " samples"));
    EXPECT_GT(bytes.size(), 1u);
    EXPECT_EQ(bytes.find_first_not_of('\x08'), std::string::npos);
}

TEST_F(CaptureRecording, ARecordingThatTakesNothingLeavesAForcedFileByteForByte)
{
    // BUSY reads 0 throughout: the trigger never comes. The file is opened only for a first
    // sample, so neither --force nor a folder's other names lose anything.
    const struct {
        const char* what;
        std::vector<std::string> more;
        bool interrupt;
        int exitCode;
    } cases[] = {
        {"a Ctrl-C in a level wait", {"--trigger", "7", "--level", "1"}, true, 0},
        {"a Ctrl-C in a pattern wait that keeps no read", {"--triggers", "BUSY=1"}, true, 0},
        {"the wait limit", {"--triggers", "BUSY=1", "--wait-limit", "0.3"}, false, 4},
    };
    const std::string file = Out("rec.vcd");
    const std::string old = "$comment an earlier recording $end\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(file, old);
        std::filesystem::remove(Log());
        std::vector<std::string> arguments = {"--continuous", "--interval", "100", "--format",
                                              "vcd-timed",    "--force",    "-o",  file};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        TCaptureProcess capture(arguments, out.Path(), Port("0x47"));
        if (c.interrupt) {
            ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 1000; }));  // the wait has read
            capture.Interrupt();
        }
        const TCaptureResult result = capture.Wait();
        EXPECT_EQ(result.ExitCode, c.exitCode) << result.Errors;
        EXPECT_EQ(Contents(file), old);
        EXPECT_EQ(FilesIn(out.Path()), std::vector<std::string>{"rec.vcd"});
    }
}

TEST_F(CaptureRecording, AFolderAsTheOutputIsSaidToBeOneWithExitCode3)
{
    const std::string folder = Out("dir.csv");
    std::filesystem::create_directory(folder);
    for (const bool force : {false, true}) {
        std::vector<std::string> arguments = {"--time", "50", "--interval", "100", "--format", "csv", "-o", folder};
        if (force)
            arguments.push_back("--force");
        const TCaptureResult result = RunCapture(arguments, out.Path(), Port("8"));
        EXPECT_EQ(result.ExitCode, 3) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(folder + ": " + std::strerror(EISDIR)));
        EXPECT_FALSE(std::filesystem::exists(Log())) << "the port was opened";
    }
}

TEST_F(CaptureRecording, AClosedPipeEndsTheRecordingWithExitCode3AndTheBytesWrittenStay)
{
    const std::string head = Out("head.bin");
    const std::string code = port.File("code");
    std::vector<std::uint8_t> script;
    for (int i = 0; i < 64; ++i)
        script.push_back(static_cast<std::uint8_t>(i << 2));
    TCaptureProcess pipeline({"-c",
                              "\"$0\" --continuous --interval 10 --resample 100000 -o - --format binary | head -c "
                              "100000 > " +
                                  head + "; echo ${PIPESTATUS[0]} > " + code,
                              DemoCapture},
                             out.Path(), Port(StatusScript(script)), "/bin/bash");
    const TCaptureResult ended = pipeline.Wait();
    EXPECT_EQ(ended.ExitCode, 0);
    EXPECT_EQ(Contents(code), "3\n");
    EXPECT_THAT(ended.Errors, HasSubstr("-: Broken pipe; the recording stopped after"));
    EXPECT_THAT(ended.Errors, HasSubstr(" samples in "));
    EXPECT_THAT(ended.Errors, HasSubstr("hold-backs for the writer (")) << ended.Errors;
    EXPECT_THAT(ended.Errors, HasSubstr(" s) in a ring of 4194304 reads; "));  // 64M of twelve-byte reads
    const std::string bytes = Contents(head);
    ASSERT_EQ(bytes.size(), 100000u);
    // On the grid each read stands for one or more samples, in the script's order.
    std::size_t at = 0;
    for (const char b : bytes) {
        while (at < script.size() && static_cast<std::uint8_t>(b) != script[at])
            ++at;
        ASSERT_LT(at, script.size()) << "a byte the port never gave";
    }
}

TEST_F(CaptureRecording, ResampleHoldsTheLastReadAtEachGridTimeAcrossThePortsPauses)
{
    // Values held by the port's clock, with pauses in which the port stands still.
    const std::string script =
        "0x08@2000 0x10@3000 pause@20000 0x18@1000 0x20@5000 pause@50000 0x28@4000 0x30@2000 0x38";
    const std::uint64_t hz = 7919;  // a rate of its own, prime, off the interval's
    const TCaptureResult result = RunCapture({"--samples", "2000", "--interval", "50", "--resample", std::to_string(hz),
                                              "--format", "binary", "-o", Out("grid.bin"), "--times", Out("times.txt")},
                                             out.Path(), Port(script));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    const std::vector<std::uint64_t> times = ReadTimes(Out("times.txt"));
    const TPortLog log = ReadPortLog(Log());
    ASSERT_EQ(times.size(), 2000u);
    ASSERT_EQ(log.Reads.size(), times.size());
    const std::string grid = Contents(Out("grid.bin"));
    ASSERT_EQ(grid.size(), times.back() * hz / 1'000'000'000 + 1);
    std::size_t last = 0;  // the last read at or before grid time k
    for (std::size_t k = 0; k < grid.size(); ++k) {
        while (last + 1 < times.size() && times[last + 1] * hz <= k * 1'000'000'000)
            ++last;
        ASSERT_EQ(static_cast<std::uint8_t>(grid[k]), log.Reads[last]) << "grid sample " << k;
    }
    EXPECT_THAT(result.Errors, HasSubstr("On a grid of 7919 Hz: " + std::to_string(grid.size()) + " samples"));
}

TEST_F(CaptureRecording, AFineGridCountsOnlyTheSamplesHeldInsideGapsOfTheReads)
{
    // Reads every 10 µs on a grid ten times finer, with one pause of 30 ms in which the port
    // stands still. Only gaps longer than twice the median read period count: the pause, and
    // whatever stalls the machine adds, never every grid sample between two reads.
    const TCaptureResult result = RunCapture(
        {"--time", "130ms", "--interval", "10", "--resample", "1000000", "--format", "binary", "-o", "/dev/null"},
        out.Path(), Port("8*200 pause@30000 16"));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    const std::uint64_t grid = NumberAfter(result.Errors, "On a grid of 1000000 Hz: ");
    const std::uint64_t held =
        NumberAfter(result.Errors, "On a grid of 1000000 Hz: " + std::to_string(grid) + " samples, ");
    EXPECT_GE(held, 29'000u) << "the pause's grid samples\n" << result.Errors;
    EXPECT_LT(held, grid * 3 / 4) << "the reads' own pace holds nothing\n" << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr(" of them held inside gaps longer than twice the median read period."));
}

TEST_F(CaptureRecording, OnATerminalARecordingShowsItsProgressAndClearsItForTheSummary)
{
    const std::vector<std::string> arguments{"--time", "300ms", "--interval", "1000", "-o", Out("rec.csv")};
    const std::string progress =
        "[0-9]+\\.[0-9] s, [0-9]+ samples, [0-9]+ Hz, ring [0-9]+ % full, [0-9]+ bytes written";
    {
        TTerminal terminal;
        TCaptureProcess recording(arguments, out.Path(), Port("8 16"), DemoCapture, terminal.Path());
        const auto result = recording.Wait();
        ASSERT_EQ(result.ExitCode, 0);
        const std::string shown = terminal.Read();
        EXPECT_THAT(shown, ::testing::ContainsRegex("\r" + progress + "\033\\[K")) << shown;
        EXPECT_THAT(shown, ::testing::ContainsRegex("\r\033\\[K[0-9]+ samples in ")) << "the line is cleared first";
    }
    std::filesystem::remove(Out("rec.csv"));
    const TCaptureResult result = RunCapture(arguments, out.Path(), Port("8 16"));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, ::testing::Not(::testing::ContainsRegex(progress))) << "no terminal, no progress line";
}

TEST(RecordingOptions, TimeTakesMillisecondsOrAUnit)
{
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"250", 250'000'000},        {"250ms", 250'000'000}, {"1.5s", 1'500'000'000}, {"2m", 120'000'000'000},
        {"0.5h", 1'800'000'000'000}, {"0", std::nullopt},    {"-1", std::nullopt},    {"3d", std::nullopt},
        {"1.2.3s", std::nullopt},    {"ms", std::nullopt},   {"", std::nullopt},
    };
    for (const auto& [text, ns] : cases)
        EXPECT_EQ(DurationNanoseconds(text), ns) << text;
}

TEST_F(CaptureRecording, TimeEndsTheRecordingAfterItsLengthInEachUnit)
{
    const std::pair<const char*, std::uint64_t> cases[] = {{"300", 300'000'000},
                                                           {"300ms", 300'000'000},
                                                           {"0.4s", 400'000'000},
                                                           {"0.007m", 420'000'000},
                                                           {"0.0001h", 360'000'000}};
    for (const auto& [time, ns] : cases) {
        SCOPED_TRACE(time);
        std::filesystem::remove(Out("rec.vcd"));
        const TCaptureResult result =
            RunCapture({"--time", time, "--interval", "1000", "-o", Out("rec.vcd"), "--format", "vcd-timed"},
                       out.Path(), Port("8 16"));
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        // The reads are a millisecond apart and the file ends one period after the last, so it
        // ends near the length. A stall of the machine moves that end either way: the end does
        // not wait for a stalled main thread, and a sampler stalled when the length is reached
        // takes no further read, so the file ends at its last one. Stalls here reach a few
        // milliseconds, more under a sanitizer; a misread unit is off by far more than either
        // bound allows.
        const std::string vcd = Contents(Out("rec.vcd"));
        const std::size_t lastTime = vcd.rfind("\n#", vcd.size() - 2);
        ASSERT_NE(lastTime, std::string::npos);
        const std::uint64_t ticks =
            std::stoull(vcd.substr(lastTime + 2));  // 100 µs ticks, one period after the last read
        EXPECT_GE(ticks * 100'000, ns - 50'000'000);
        EXPECT_LT(ticks * 100'000, ns + 2'000'000'000);
    }
}

}  // namespace
