// SPDX-License-Identifier: GPL-3.0-or-later
// WriteCapture against real peers: every file read back by sigrok-cli (channel names,
// sample count, sample rate, every value), the dump byte for byte as the window writes it,
// and what a failure leaves behind.

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <csignal>
#include <filesystem>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dump/BufferDump.h"
#include "output/CaptureOutput.h"
#include "output/StreamWriter.h"
#include "output/TimedVcd.h"
#include "sampling/CaptureStatistics.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleRing.h"
#include "sampling/SampleTimes.h"
#include "tests/support/SigrokReadBack.h"
#include "tests/support/StreamRecording.h"
#include "tests/support/TempCurrentDirectory.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> FilesHere()
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

// Every value in every neighbour, then runs of one value (as slow lines give them).
std::vector<TSample> ScriptedSamples(std::size_t count)
{
    std::vector<TSample> samples(count);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        if (i < std::size_t{256} * 3)
            samples[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        else if (i % 97 == 0)
            samples[i] = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
        else
            samples[i] = samples[i - 1];
    }
    return samples;
}

struct SigrokFormat {
    const char* name;
    TOutputFormat format;
    const char* file;
    const char* sigrokInput;  // sigrok-cli's -I, empty: recognised from the file
};

const SigrokFormat SigrokFormats[] = {
    {"sr", TOutputFormat::Sr, "capture.sr", ""},
    {"vcd", TOutputFormat::Vcd, "capture.vcd", ""},
    {"csv", TOutputFormat::Csv, "capture.csv", "csv"},
};

// Each format with a file name of its own.
const std::pair<TOutputFormat, const char*> EveryFormat[] = {{TOutputFormat::Dump, "a.txt"},
                                                             {TOutputFormat::Sr, "a.sr"},
                                                             {TOutputFormat::Vcd, "a.vcd"},
                                                             {TOutputFormat::Csv, "a.csv"},
                                                             {TOutputFormat::VcdTimed, "t.vcd"}};

// Times 10 us apart, on the nanosecond counter.
TSampleTimes EvenTimes(std::size_t count)
{
    TSampleTimes times(count, 10, 1'000'000'000);
    for (std::size_t i = 0; i < count; ++i)
        times.Record(i, static_cast<std::int64_t>(i * 10'000));
    return times;
}

class WriteCaptureTest : public ::testing::Test {
    TempCurrentDirectory directory_;
};

// What sigrok-cli reads must be the capture. A VCD counts time in ticks of a power of ten
// (its timescale, which sigrok-cli shows as the rate); at a rate that is no whole number of
// ticks, sample i stands from tick round(i x ticks per sample) to the next sample's.
void ExpectReadBack(const SigrokFormat& f, const std::vector<TSample>& samples, std::uint64_t rate)
{
    const TSigrokReading reading = ReadWithSigrok(f.file, f.sigrokInput);
    EXPECT_EQ(reading.Channels, PortChannelNames);
    std::string expected = AsSigrokSamples(samples);
    if (f.format == TOutputFormat::Vcd) {
        ASSERT_GE(reading.SampleRateHz, rate);
        const auto tickOf = [&](std::uint64_t i) { return (i * reading.SampleRateHz + rate / 2) / rate; };
        std::string stretched;
        for (std::size_t i = 0; i < samples.size(); ++i)
            stretched.append(tickOf(i + 1) - tickOf(i), expected[i]);
        expected = std::move(stretched);
    }
    EXPECT_EQ(reading.SampleCount, expected.size());
    EXPECT_TRUE(reading.Samples == expected) << "the values differ";
    if (f.format == TOutputFormat::Sr) {
        EXPECT_EQ(reading.SampleRateHz, rate);
    }
}

TEST_F(WriteCaptureTest, SigrokReadsBackTheNamesTheCountTheRateAndEveryValue)
{
    const struct {
        std::size_t count;
        std::uint64_t rate;
        const char* rateText;  // as libsigrok spells it in a CSV's header
    } captures[] = {{1000, 100'000, "100 kHz"}, {65535, 98'039, "98.039 kHz"}, {1'000'000, 1'000'000, "1 MHz"}};
    for (const auto& capture : captures) {
        const std::vector<TSample> samples = ScriptedSamples(capture.count);
        for (const SigrokFormat& f : SigrokFormats) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(capture.count) + " samples");
            WriteCapture(f.file, f.format, {samples.data(), samples.size(), capture.rate, nullptr});
            ExpectReadBack(f, samples, capture.rate);
            if (f.format == TOutputFormat::Csv) {
                EXPECT_NE(ReadFile(f.file).find(std::string("; Samplerate: ") + capture.rateText + "\n"),
                          std::string::npos);
            }
        }
    }
}

// One writer a format: a capture of samples at a rate and a recording of the same samples on
// a grid of that rate give the same file, byte for byte.
TEST_F(WriteCaptureTest, ACaptureAndARecordingOfTheSameSamplesWriteTheSameFile)
{
    // The last read at a whole ns on every rate's grid (98039 Hz too), so that the grid ends
    // with it.
    const std::vector<TSample> samples = ScriptedSamples(98'040);
    // The same for all seventeen lines, the data and control registers' bytes from further on.
    std::vector<TSample> allRegisters(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        allRegisters[i] =
            samples[i] | samples[(i * 7 + 3) % samples.size()] << 8 | samples[(i * 13 + 5) % samples.size()] << 16;
    const TSampleLines allLines{PortLineList};
    const struct {
        TOutputFormat Format;
        std::uint64_t Rate;
        const TSampleLines& Lines;
        const std::vector<TSample>& Samples;
    } cases[] = {
        {TOutputFormat::Csv, 100'000, StatusLines, samples},      {TOutputFormat::Csv, 10'000, StatusLines, samples},
        {TOutputFormat::Binary, 100'000, StatusLines, samples},   {TOutputFormat::Vcd, 98'039, StatusLines, samples},
        {TOutputFormat::Vcd, 2'000, StatusLines, samples},        {TOutputFormat::Csv, 100'000, allLines, allRegisters},
        {TOutputFormat::Binary, 100'000, allLines, allRegisters}, {TOutputFormat::Vcd, 98'039, allLines, allRegisters},
    };
    for (const auto& [format, rate, lines, values] : cases) {
        SCOPED_TRACE(std::string(OutputFormatName(format)) + " at " + std::to_string(rate) + " Hz, " +
                     std::to_string(lines.Count()) + " lines");
        WriteCapture("capture.out", format,
                     {values.data(), values.size(), rate, nullptr, nullptr, std::nullopt, nullptr, lines});
        StreamRecording("recording.out", format, values, rate, lines);
        const std::string captured = ReadFile("capture.out");
        const std::string recorded = ReadFile("recording.out");
        const auto [differs, _] = std::mismatch(captured.begin(), captured.end(), recorded.begin(), recorded.end());
        const std::size_t at = static_cast<std::size_t>(differs - captured.begin());
        EXPECT_TRUE(captured == recorded) << "from byte " << at << ":\n"
                                          << captured.substr(at, 100) << "\n---\n"
                                          << recorded.substr(at, 100);
        if (format == TOutputFormat::Csv) {
            EXPECT_NE(captured.find(rate == 10'000 ? "; Samplerate: 10 kHz\n" : "; Samplerate: 100 kHz\n"),
                      std::string::npos);
        }
    }
    // vcd-timed, reads 10 us apart at an interval of 10 us: the recording's comment lacks what
    // only the whole capture knows, its count and periods; every other byte is the same.
    const TSampleTimes times = EvenTimes(samples.size());
    WriteCapture("capture.vcd", TOutputFormat::VcdTimed, {samples.data(), samples.size(), 100'000, &times});
    StreamRecording("recording.vcd", TOutputFormat::VcdTimed, samples, 100'000);
    std::string expected = ReadFile("capture.vcd");
    const std::string counted = "  98040 samples at their measured times, each rounded";
    const std::string periods = "  Median period 10000 ns, mean period 10000 ns.\n";
    ASSERT_NE(expected.find(counted), std::string::npos) << expected.substr(0, 400);
    ASSERT_NE(expected.find(periods), std::string::npos) << expected.substr(0, 400);
    expected.replace(expected.find(counted), counted.size(), "  Each sample at its measured time, rounded");
    expected.erase(expected.find(periods), periods.size());
    EXPECT_TRUE(ReadFile("recording.vcd") == expected) << ReadFile("recording.vcd").substr(0, 400);
}

// The trigger's position stands in each text format's own comment, and sigrok-cli still
// reads every sample; a file without a trigger carries none.
TEST_F(WriteCaptureTest, TheTextFormatsCarryTheTriggersPositionInAComment)
{
    constexpr std::size_t Count = 500;
    const std::vector<TSample> samples = ScriptedSamples(Count);
    const TSampleTimes times = EvenTimes(Count);
    const struct {
        SigrokFormat f;
        const char* comment;
    } cases[] = {
        {SigrokFormats[1], "$comment\n  trigger at sample 123, 1230000 ns from the first sample\n$end\n"},
        {{"vcd-timed", TOutputFormat::VcdTimed, "timed.vcd", ""},
         "  trigger at sample 123, 1230000 ns from the first sample\n$end\n"},
        {SigrokFormats[2], "\n; trigger at sample 123, 1230000 ns from the first sample\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f.name);
        WriteCapture(c.f.file, c.f.format,
                     {samples.data(), Count, 100'000, &times, nullptr, TTriggerMark{123, 1'230'000}});
        EXPECT_NE(ReadFile(c.f.file).find(c.comment), std::string::npos) << ReadFile(c.f.file).substr(0, 600);
        if (c.f.format == TOutputFormat::VcdTimed) {
            // 10 µs apart at 1 µs ticks: ten ticks a sample, the last one too.
            const TSigrokReading reading = ReadWithSigrok(c.f.file);
            std::string expected;
            for (const char sample : AsSigrokSamples(samples))
                expected.append(10, sample);
            EXPECT_TRUE(reading.Samples == expected) << "the values differ";
        } else {
            ExpectReadBack(c.f, samples, 100'000);
        }
        WriteCapture(c.f.file, c.f.format, {samples.data(), Count, 100'000, &times});
        EXPECT_EQ(ReadFile(c.f.file).find("trigger"), std::string::npos);
    }
    WriteCapture("mark.csv", TOutputFormat::Csv,
                 {samples.data(), Count, 100'000, &times, nullptr, TTriggerMark{7, 70'000, true}});
    EXPECT_NE(
        ReadFile("mark.csv").find("; Ctrl-C in place of the trigger at sample 7, 70000 ns from the first sample\n"),
        std::string::npos);
}

// A VCD written at measured times, read by sigrok-cli with no rate given: at 1 µs ticks
// (a fifth of the mean period or less), each sample from its own time to the next one's.
TEST_F(WriteCaptureTest, ATimedVcdPutsEveryChangeAtItsMeasuredTime)
{
    constexpr std::size_t Count = 3000;
    constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;
    TSampleTimes times(Count, 10, NanosecondsPerSecond);
    std::vector<std::uint64_t> ns(Count);
    std::int64_t tick = 5'000'000'123;  // the counter does not start at zero
    for (std::size_t i = 0; i < Count; ++i) {
        if (i > 0)
            tick += (i == 1500 ? 70'000 : 10'000 + static_cast<std::int64_t>(i * 7919 % 600));  // one long gap
        times.Record(i, tick);
        ns[i] = static_cast<std::uint64_t>(tick - 5'000'000'123);
    }
    const std::vector<TSample> samples = ScriptedSamples(Count);

    WriteCapture("timed.vcd", TOutputFormat::VcdTimed, {samples.data(), Count, 97'000, &times});

    const TSigrokReading reading = ReadWithSigrok("timed.vcd");
    EXPECT_EQ(reading.Channels, PortChannelNames);
    ASSERT_EQ(reading.SampleRateHz, 1'000'000u);
    std::string expected;
    for (std::size_t i = 0; i < Count; ++i) {
        const std::uint64_t from = (ns[i] + 500) / 1000;
        const std::uint64_t to =
            i + 1 < Count ? (ns[i + 1] + 500) / 1000 : from + (ns[Count - 1] / (Count - 1) + 500) / 1000;
        expected.append(to - from, static_cast<char>(samples[i] >> 3));
    }
    EXPECT_EQ(reading.SampleCount, expected.size());
    EXPECT_TRUE(reading.Samples == expected) << "a change is not at its time";
}

// The value changes of a VCD's text as "time name value", whatever its layout (one change a
// line, or several after the time) and its identifiers.
std::multiset<std::string> VcdChanges(const std::string& vcd)
{
    std::map<std::string, std::string> names;  // identifier: name
    std::multiset<std::string> changes;
    std::istringstream words(vcd);
    std::string time;
    for (std::string word; words >> word;) {
        if (word == "$var") {
            std::string type, width, id, name;
            words >> type >> width >> id >> name;
            names[id] = name;
        } else if (word.starts_with("#")) {
            time = word.substr(1);
        } else if ((word[0] == '0' || word[0] == '1') && names.contains(word.substr(1))) {
            changes.insert(time + " " + names[word.substr(1)] + " " + word[0]);
        }
    }
    return changes;
}

// GTKWave's own reader (its vcd2lxt2 converter, and lxt2vcd back) takes both VCDs and finds
// every change at its time.
TEST_F(WriteCaptureTest, GtkWaveReadsBothVcdsWithEveryChange)
{
    constexpr std::size_t Count = 2000;
    TSampleTimes times(Count, 10, 1'000'000'000);
    std::int64_t tick = 0;
    for (std::size_t i = 0; i < Count; ++i)
        times.Record(i, tick += 10'000 + static_cast<std::int64_t>(i * i % 700));
    const std::vector<TSample> samples = ScriptedSamples(Count);
    const std::pair<TOutputFormat, const char*> formats[] = {{TOutputFormat::Vcd, "fixed.vcd"},
                                                             {TOutputFormat::VcdTimed, "timed.vcd"}};
    for (const auto& [format, file] : formats) {
        SCOPED_TRACE(file);
        WriteCapture(file, format, {samples.data(), Count, 100'000, &times});
        const TProgramRun converted = RunProgram({"vcd2lxt2", file, "gtkwave.lxt2"});
        ASSERT_EQ(converted.ExitCode, 0) << converted.Err;
        const TProgramRun back = RunProgram({"lxt2vcd", "gtkwave.lxt2"});
        ASSERT_EQ(back.ExitCode, 0) << back.Err;
        const std::multiset<std::string> ours = VcdChanges(ReadFile(file));
        EXPECT_GT(ours.size(), 768u);  // at least one change for each of the first samples
        EXPECT_TRUE(VcdChanges(back.Out) == ours) << "GTKWave read other changes";
        std::filesystem::remove("gtkwave.lxt2");
    }
}

// Samples 10 us apart, a tick of 1 us: three samples within one tick (a burst after a
// stall of 5 ms, which the tick must not follow) leave the last one's values at that
// tick, and a pulse inside it is gone; each time is rounded to its nearest tick.
TEST_F(WriteCaptureTest, ATimedVcdMergesSamplesWithinOneTickIntoTheLastOnesValues)
{
    const std::vector<std::int64_t> ns = {0, 10'000, 20'000, 5'020'000, 5'020'300, 5'020'400, 5'030'000, 5'040'499};
    const std::vector<TSample> samples = {0x07, 0x0F, 0x07, 0x17, 0x1F, 0x17, 0x07, 0x0F};
    TSampleTimes times(ns.size(), 0, 1'000'000'000);
    for (std::size_t i = 0; i < ns.size(); ++i)
        times.Record(i, ns[i]);
    WriteCapture("timed.vcd", TOutputFormat::VcdTimed, {samples.data(), samples.size(), 0, &times});
    const std::string vcd = ReadFile("timed.vcd");
    EXPECT_NE(vcd.find("$timescale 1 us $end"), std::string::npos) << vcd;
    EXPECT_NE(vcd.find("changes closer together than a tick are merged"), std::string::npos) << vcd;
    const std::multiset<std::string> expected = {
        "0 /ERROR 0",    "0 ONLINE 0", "0 PAPEROUT 0", "0 ACK 0", "0 BUSY 0", "10 /ERROR 1", "20 /ERROR 0",
        "5020 ONLINE 1",  // 0x17 of the three in that tick; the /ERROR pulse of 0x1F is merged away
        "5030 ONLINE 0",
        "5040 /ERROR 1",  // 5040.499 us rounds down
    };
    EXPECT_TRUE(VcdChanges(vcd) == expected) << vcd;
}

TEST_F(WriteCaptureTest, ATimedVcdOfOneSampleSaysSampleInItsHeader)
{
    const TSample sample = 0x08;
    TSampleTimes times(1, 0, 1'000'000'000);
    times.Record(0, 0);
    WriteCapture("one.vcd", TOutputFormat::VcdTimed, {&sample, 1, 0, &times});
    EXPECT_NE(ReadFile("one.vcd").find("\n  1 sample at its measured time, rounded to the nearest tick;"),
              std::string::npos)
        << ReadFile("one.vcd");
}

// The window's save and vantrel-capture judge a fixed-rate format by the same rule.
TEST(InexactRate, AWholeHzRateMoreThanOnePercentOffIsNamedForTheFormatsThatCarryOne)
{
    const auto measured = [](std::size_t taken, std::uint64_t durationNs) {
        TCaptureStatistics statistics;
        statistics.Taken = taken;
        statistics.DurationNs = durationNs;
        return statistics;
    };
    const struct {
        const char* what;
        TOutputFormat format;
        TCaptureStatistics statistics;
        std::int32_t interval;
        std::uint64_t carriedHz;  // 0: not inexact
        double error;
    } cases[] = {
        {"2 samples 2 s apart: 0.5 Hz as 1 Hz", TOutputFormat::Sr, measured(2, 2'000'000'000), 2'000'000, 1, 1.0},
        {"3 samples at 400 ms: 2.5 Hz as 3 Hz", TOutputFormat::Csv, measured(3, 800'000'000), 400'000, 3, 0.2},
        {"the same as vcd", TOutputFormat::Vcd, measured(3, 800'000'000), 400'000, 3, 0.2},
        {"the timed VCD keeps every time", TOutputFormat::VcdTimed, measured(3, 800'000'000), 400'000, 0, 0},
        {"binary carries no rate", TOutputFormat::Binary, measured(3, 800'000'000), 400'000, 0, 0},
        {"nor does the dump", TOutputFormat::Dump, measured(3, 800'000'000), 400'000, 0, 0},
        {"1 kHz measured", TOutputFormat::Sr, measured(1000, 999'000'000), 1000, 0, 0},
        {"no periods: 30000 us, 33.3 Hz as 33 Hz, exactly 1 %", TOutputFormat::Sr, {}, 30'000, 0, 0},
        {"no periods: 29999 us, just over 1 %", TOutputFormat::Sr, {}, 29'999, 33, 0.010033},
        {"one sample: the interval's rate", TOutputFormat::Csv, measured(1, 0), 400'000, 3, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<TInexactRate> inexact = InexactRate(c.format, c.statistics, c.interval);
        ASSERT_EQ(inexact.has_value(), c.carriedHz != 0);
        if (inexact) {
            EXPECT_EQ(inexact->CarriedHz, c.carriedHz);
            EXPECT_NEAR(inexact->Error, c.error, 1e-6);
        }
    }
}

// Mode bits do not stop root: as root, this thread's file-system identity is the user
// nobody's meanwhile, who owns the folder.
TEST_F(WriteCaptureTest, AFileTheUserMayNotWriteIsKeptUnlessForced)
{
    const TSample samples[] = {0x08, 0x10};
    std::ofstream("keep.bin") << "keep\n";
    ASSERT_EQ(::chmod("keep.bin", 0444), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        constexpr uid_t Nobody = 65534;
        ASSERT_EQ(::chown(".", Nobody, Nobody), 0);
        ASSERT_EQ(::chown("keep.bin", Nobody, Nobody), 0);
        ::setfsuid(Nobody);
    }
    std::string refusal;
    try {
        WriteCapture("keep.bin", TOutputFormat::Binary, {samples, 2, 100, nullptr});
    } catch (const TOutputError& error) {
        refusal = error.what();
        EXPECT_EQ(error.Name(), "keep.bin");
        EXPECT_EQ(error.SystemError(), EACCES);
    }
    const std::string kept = ReadFile("keep.bin");
    WriteCapture("keep.bin", TOutputFormat::Binary, {samples, 2, 100, nullptr}, true);
    if (root)
        ::setfsuid(0);
    EXPECT_EQ(refusal, "cannot write keep.bin: Permission denied");
    EXPECT_EQ(kept, "keep\n");
    EXPECT_EQ(ReadFile("keep.bin"), "\x08\x10") << "forced";
    EXPECT_EQ(FilesHere(), std::set<std::string>{"keep.bin"});
    if (root) {  // root itself may write any file, as the kernel lets it
        ASSERT_EQ(::chmod("keep.bin", 0444), 0);
        WriteCapture("keep.bin", TOutputFormat::Binary, {samples, 1, 100, nullptr});
        EXPECT_EQ(ReadFile("keep.bin"), "\x08");
    }
}

TEST(TimedVcdTimescale, TheCoarsestTickWithinATenthOfTheMeanPeriod)
{
    const struct {
        double meanPeriodNs;
        std::uint64_t tickNs;
        const char* timescale;
    } cases[] = {
        {10'200, 1000, "1 us"}, {5000, 1000, "1 us"}, {4999, 100, "100 ns"},        {499, 10, "10 ns"},
        {3, 1, "1 ns"},         {0.5, 1, "1 ns"},     {1e9, 100'000'000, "100 ms"}, {1e13, 100'000'000'000, "100 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meanPeriodNs);
        EXPECT_EQ(TimedVcdTickNanoseconds(c.meanPeriodNs), c.tickNs);
        EXPECT_EQ(VcdTimescale(c.tickNs), c.timescale);
    }
}

TEST_F(WriteCaptureTest, TheDumpIsByteIdenticalToTheWindows)
{
    const std::vector<TSample> samples = ScriptedSamples(1234);
    std::fill(std::begin(SampleBuffer), std::end(SampleBuffer), std::uint8_t{0});
    std::copy(samples.begin(), samples.end(), SampleBuffer);
    DumpBuffer();

    WriteCapture("capture.txt", TOutputFormat::Dump, {samples.data(), samples.size(), 0, nullptr});
    EXPECT_TRUE(ReadFile("capture.txt") == ReadFile(DumpFileName)) << "the files differ";
    EXPECT_EQ(FilesHere(), (std::set<std::string>{"buf_data.txt", "capture.txt"}));
}

// A new file as a shell's redirection makes it; a replaced one keeps its mode.
TEST_F(WriteCaptureTest, ANewFileHasTheModeTheUmaskGivesAndAReplacedOneKeepsItsOwn)
{
    const mode_t mask = ::umask(027);
    const std::vector<TSample> samples = ScriptedSamples(100);
    const TSampleTimes times = EvenTimes(samples.size());
    for (const auto& [format, file] : EveryFormat) {
        SCOPED_TRACE(file);
        WriteCapture(file, format, {samples.data(), samples.size(), 100'000, &times});
        struct stat status {};
        ASSERT_EQ(::stat(file, &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u) << "new";
        for (const mode_t kept : {0600u, 0664u}) {
            std::ofstream(file) << "an earlier file";
            ASSERT_EQ(::chmod(file, kept), 0);
            WriteCapture(file, format, {samples.data(), samples.size(), 100'000, &times});
            ASSERT_EQ(::stat(file, &status), 0);
            EXPECT_EQ(status.st_mode & 07777, kept);
            EXPECT_NE(ReadFile(file), "an earlier file");
        }
    }
    ::umask(mask);
}

// Written through a private folder, it is still its full name where it lands.
TEST_F(WriteCaptureTest, AFileNameOfTheLongestLengthIsWritten)
{
    const std::string name = std::string(251, 'x') + ".sr";
    const std::vector<TSample> samples = ScriptedSamples(100);
    WriteCapture(name, TOutputFormat::Sr, {samples.data(), samples.size(), 100'000, nullptr});
    EXPECT_EQ(FilesHere(), std::set<std::string>{name});
}

TEST_F(WriteCaptureTest, AnOutputThatCannotBeWrittenRaisesItsTextAndLeavesNoFile)
{
    std::ofstream("plain") << "x";
    std::filesystem::create_directory("folder");
    const std::vector<TSample> samples = ScriptedSamples(100);
    const struct {
        const char* path;
        std::string text;
    } cases[] = {
        {"missing/capture.sr", "cannot write missing/capture.sr: No such file or directory"},
        {"plain/capture.sr", "cannot write plain/capture.sr: Not a directory"},
        {"folder", "cannot write folder: Is a directory"},
    };
    for (const auto& c : cases) {
        for (const SigrokFormat& f : SigrokFormats) {
            SCOPED_TRACE(std::string(c.path) + " as " + f.name);
            try {
                WriteCapture(c.path, f.format, {samples.data(), samples.size(), 100'000, nullptr});
                ADD_FAILURE() << "no error raised";
            } catch (const TOutputError& error) {
                EXPECT_EQ(error.what(), c.text);
            }
            EXPECT_EQ(FilesHere(), (std::set<std::string>{"folder", "plain"}));
            EXPECT_TRUE(std::filesystem::is_empty("folder"));
        }
    }
}

// The window's "save as" writes through WriteCapture. In a sticky folder every user may
// write, a link is followed only when it is the user's or the folder owner's, as the
// kernel's protected_symlinks has it; root must make the links of another user.
TEST_F(WriteCaptureTest, AnotherUsersLinkInAStickyFolderIsRefusedAndTheFileItNamesStays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root";
    constexpr uid_t Nobody = 65534;
    const std::string here = std::filesystem::current_path().string();
    std::ofstream("precious") << "precious\n";
    for (const char* folder : {"sticky", "theirs", "open"})
        std::filesystem::create_directory(folder);
    ::chmod("sticky", 01777);
    ::chmod("theirs", 01777);
    ASSERT_EQ(::chown("theirs", Nobody, Nobody), 0);
    ::chmod("open", 0777);
    const struct {
        const char* link;
        const char* to;       // from the test's folder
        const char* written;  // the name written: the link, or a file through it
        uid_t owner;
        bool followed;
    } cases[] = {
        {"sticky/nobodys.txt", "precious", "sticky/nobodys.txt", Nobody, false},
        {"sticky/there", ".", "sticky/there/precious", Nobody, false},  // a link on the way to the file
        {"sticky/mine.txt", "precious", "sticky/mine.txt", 0, true},
        {"theirs/the-owners.txt", "precious", "theirs/the-owners.txt", Nobody, true},  // the folder owner's own
        {"open/nobodys.txt", "precious", "open/nobodys.txt", Nobody, true},  // no sticky bit: its writers rule it
    };
    const std::vector<TSample> samples = ScriptedSamples(100);
    for (const auto& c : cases) {
        for (const auto& [format, name] : EveryFormat) {
            SCOPED_TRACE(std::string(c.written) + " as " + name);
            std::ofstream("precious", std::ios::trunc) << "precious\n";
            std::filesystem::create_symlink(here + "/" + c.to, c.link);
            ASSERT_EQ(::lchown(c.link, c.owner, c.owner), 0);
            TSampleTimes times = EvenTimes(samples.size());
            const TCaptureView capture{samples.data(), samples.size(), 100'000, &times};
            if (c.followed) {
                WriteCapture(c.written, format, capture);
                EXPECT_NE(ReadFile("precious"), "precious\n");
            } else {
                try {
                    WriteCapture(c.written, format, capture);
                    ADD_FAILURE() << "no error raised";
                } catch (const TOutputError& error) {
                    EXPECT_EQ(error.what(), "cannot write " + std::string(c.written) + ": " + c.link +
                                                " is another user's link in a sticky folder");
                }
                EXPECT_EQ(ReadFile("precious"), "precious\n");
            }
            EXPECT_TRUE(std::filesystem::is_symlink(c.link));
            std::filesystem::remove(c.link);
            EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(c.link).parent_path())) << "a leftover";
            EXPECT_EQ(FilesHere(), (std::set<std::string>{"open", "precious", "sticky", "theirs"}));
        }
    }
}

TEST_F(WriteCaptureTest, WhatAFormatCannotHoldIsRefusedAndNothingIsWritten)
{
    const std::vector<TSample> samples = ScriptedSamples(65536);
    const TSampleTimes times = EvenTimes(samples.size());
    const TSampleTimes fewTimes = EvenTimes(5);
    const struct {
        const char* what;
        TOutputFormat format;
        TCaptureView capture;
        const char* text;
    } cases[] = {
        {"vcd-timed without times",
         TOutputFormat::VcdTimed,
         {samples.data(), 10, 100'000, nullptr},
         "the vcd-timed format needs each sample's time"},
        {"vcd-timed with fewer times than samples",
         TOutputFormat::VcdTimed,
         {samples.data(), 10, 100'000, &fewTimes},
         "the vcd-timed format needs each sample's time"},
        {"vcd without a rate",
         TOutputFormat::Vcd,
         {samples.data(), 10, 0, nullptr},
         "the vcd format needs a sample rate"},
        {"a dump of 65536 samples",
         TOutputFormat::Dump,
         {samples.data(), 65536, 0, nullptr},
         "the dump format holds at most 65535 samples"},
        {"no samples as sr", TOutputFormat::Sr, {samples.data(), 0, 100'000, nullptr}, "the capture holds no samples"},
        {"no samples as vcd",
         TOutputFormat::Vcd,
         {samples.data(), 0, 100'000, nullptr},
         "the capture holds no samples"},
        {"no samples as csv",
         TOutputFormat::Csv,
         {samples.data(), 0, 100'000, nullptr},
         "the capture holds no samples"},
        {"no samples as vcd-timed",
         TOutputFormat::VcdTimed,
         {samples.data(), 0, 100'000, &times},
         "the capture holds no samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            WriteCapture("out", c.format, c.capture);
            ADD_FAILURE() << "no error raised";
        } catch (const TOutputError& error) {
            EXPECT_EQ(error.what(), std::string("cannot write out: ") + c.text);
        }
        EXPECT_TRUE(FilesHere().empty());
    }
}

// A file size limit ends each write part-way in a child process (SIGXFSZ ignored, so that
// the write fails with EFBIG instead of killing it).
TEST_F(WriteCaptureTest, AFailurePartWayLeavesTheEarlierFileAsItWasAndNothingElse)
{
    const std::vector<TSample> samples = ScriptedSamples(1'000'000);
    const TSampleTimes times = EvenTimes(samples.size());
    for (const auto& [format, file] : EveryFormat) {
        SCOPED_TRACE(file);
        const std::string earlier = "an earlier file\n";
        std::ofstream(file) << earlier;
        const std::size_t count = format == TOutputFormat::Dump ? 65535 : samples.size();
        const pid_t child = ::fork();
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{20'000, 20'000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                WriteCapture(file, format, {samples.data(), count, 100'000, &times});
            } catch (const TOutputError& error) {
                ::_exit(std::string(error.what()).starts_with(std::string("cannot write ") + file + ": ") ? 0 : 2);
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(ReadFile(file), earlier);
        EXPECT_EQ(FilesHere(), std::set<std::string>{file});
        std::filesystem::remove(file);
    }
}

// A recording's stream cut by a file size limit at each byte around the end of its first
// piece, in a child (SIGXFSZ ignored): the VCD left ends at a whole time with its end after
// it, and the writer counts exactly the times the file holds, also when no time of the cut
// piece leaves room for the end and the file goes back to the piece before.
TEST_F(WriteCaptureTest, AStreamCutAtAnyByteCountsTheTimesItsFileHolds)
{
    std::vector<TSample> samples(20'000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 2 == 0 ? 0x00 : 0xF8;  // every line changes at every read
    std::string whole;
    {
        StreamRecording("whole.vcd", TOutputFormat::VcdTimed, samples, 100'000);
        whole = ReadFile("whole.vcd");
    }
    // The writer writes its header, then a piece of times once it holds 64 KiB: the first ends
    // where the first time after those 64 KiB begins.
    const std::string definitionsEnd = "$enddefinitions $end\n";
    const std::size_t header = whole.find(definitionsEnd) + definitionsEnd.size();
    const std::size_t firstPiece = whole.find("\n#", header + (1 << 16) - 1) + 1;
    ASSERT_LT(firstPiece, whole.size());
    for (std::size_t limit = firstPiece - 30; limit < firstPiece + 90; ++limit) {
        SCOPED_TRACE(limit);
        std::filesystem::remove("cut.vcd");
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            const int descriptor = ::open("cut.vcd", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const auto writer = DrainRecording(descriptor, TOutputFormat::VcdTimed, samples, 100'000);
            const std::uint64_t units = writer->Error() ? writer->UnitsWritten() : UINT64_MAX;
            ::_exit(::write(report[1], &units, sizeof units) == sizeof units ? 0 : 1);
        }
        ::close(report[1]);
        std::uint64_t units = 0;
        const bool reported = ::read(report[0], &units, sizeof units) == sizeof units;
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(reported && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        ASSERT_NE(units, UINT64_MAX) << "the write did not fail";
        const std::string cut = ReadFile("cut.vcd");
        ASSERT_FALSE(cut.empty());
        ASSERT_EQ(cut.back(), '\n');
        // What is left is the whole file's beginning, then the end: a time with no changes.
        const std::size_t endStart = cut.rfind("\n#") + 1;
        ASSERT_GT(endStart, 0u);
        EXPECT_EQ(cut.compare(0, endStart, whole, 0, endStart), 0);
        EXPECT_EQ(cut.find('\n', endStart), cut.size() - 1);
        std::uint64_t times = 0;  // lines that begin with '#' ('#' is also a line's identifier)
        for (std::size_t at = cut.find("\n#"); at != std::string::npos; at = cut.find("\n#", at + 1))
            ++times;
        EXPECT_EQ(times - 1, units);
    }
}

TEST(OutputFormats, NamesAndExtensions)
{
    const std::pair<const char*, std::optional<TOutputFormat>> names[] = {
        {"dump", TOutputFormat::Dump},
        {"sr", TOutputFormat::Sr},
        {"vcd", TOutputFormat::Vcd},
        {"vcd-timed", TOutputFormat::VcdTimed},
        {"csv", TOutputFormat::Csv},
        {"binary", TOutputFormat::Binary},
        {"VCD", std::nullopt},
        {"srzip", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, format] : names)
        EXPECT_EQ(OutputFormatNamed(name), format) << name;

    const std::pair<const char*, std::optional<TOutputFormat>> files[] = {
        {"buf_data.txt", TOutputFormat::Dump},
        {"a/b.sr", TOutputFormat::Sr},
        {"x.vcd", TOutputFormat::Vcd},
        {"x.csv", TOutputFormat::Csv},
        {"x.sr.gz", std::nullopt},
        {"sr", std::nullopt},
        {"dir/.vcd", std::nullopt},
        {"log.bin", TOutputFormat::Binary},
        // in any case
        {"x.VCD", TOutputFormat::Vcd},
        {"A.Txt", TOutputFormat::Dump},
        {"b.SR", TOutputFormat::Sr},
        {"c.cSv", TOutputFormat::Csv},
        {"LOG.BIN", TOutputFormat::Binary},
        {"dir/.VCD", std::nullopt},
        {"x.VCDX", std::nullopt},
    };
    for (const auto& [file, format] : files)
        EXPECT_EQ(OutputFormatOfFile(file), format) << file;
}

}  // namespace
