// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-export as a user runs it: a dump file in, a file for sigrok out, read back by
// sigrok-cli and its UART decoder; bad arguments, faulty dumps and outputs that cannot be
// written, each with its exit code and message, and no output file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dump/BufferDump.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SerialOnBusy.h"
#include "tests/support/SigrokReadBack.h"
#include "tests/support/TempCurrentDirectory.h"

namespace {

const std::string Program = VANTREL_EXPORT;

TProgramRun Export(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), Program);
    return RunProgram(arguments);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

std::set<std::string> FilesHere()
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

class ExportTest : public ::testing::Test {
    TempCurrentDirectory directory_;
};

TEST_F(ExportTest, ASerialTextOnBusyDecodesWithSigroksUartDecoderToExactlyItsText)
{
    const std::string text = "Vantrel export: 9600 baud, 8N1!";
    const std::vector<std::uint8_t> samples = SerialOnBusy(text, 10);
    WriteFile("buf_data.txt", DumpText(samples));

    const TProgramRun run = Export(
        {"--samplerate", "96000", "--samples", std::to_string(samples.size()), "buf_data.txt", "-o", "serial.sr"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");

    const TProgramRun decoded = RunProgram(
        {"sigrok-cli", "-i", "serial.sr", "-P", "uart:rx=BUSY:baudrate=9600:invert_rx=yes", "-B", "uart=rx"});
    ASSERT_EQ(decoded.ExitCode, 0) << decoded.Err;
    EXPECT_EQ(decoded.Out, text);
}

TEST_F(ExportTest, EachFormatCarriesTheSamplesAtTheGivenRate)
{
    std::vector<std::uint8_t> samples(65535);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    WriteFile("in.txt", DumpText(samples));
    const std::vector<std::uint8_t> first(samples.begin(), samples.begin() + 5000);

    const struct {
        std::vector<std::string> arguments;
        const char* output;
        const char* sigrokInput;
        std::uint64_t rate;  // as sigrok-cli shows it; 0: shows none
    } cases[] = {
        {{"--interval", "10", "--samples", "5000"}, "out.sr", "", 100'000},
        {{"--interval", "010", "--samples", "5000"}, "decimal.sr", "", 100'000},  // decimal, not octal 8
        {{"--interval", "3", "--samples", "9", "--interval", "10", "--samples", "5000"}, "last.sr", "", 100'000},
        {{"--samplerate", "250000", "--samples", "5000"}, "out.vcd", "", 1'000'000},  // a 1 us timescale: 4 ticks each
        {{"--interval", "4", "--samples", "5000", "--format", "csv"}, "out.data", "csv", 0},
        // an extension in capitals names the format as in small letters
        {{"--interval", "10", "--samples", "5000"}, "CAPS.SR", "", 100'000},
        {{"--samplerate", "250000", "--samples", "5000"}, "CAPS.Vcd", "vcd", 1'000'000},
        {{"--interval", "4", "--samples", "5000"}, "CAPS.CSV", "csv", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"in.txt", "-o", c.output});
        const TProgramRun run = Export(arguments);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;

        const TSigrokReading reading = ReadWithSigrok(c.output, c.sigrokInput);
        EXPECT_EQ(reading.Channels, PortChannelNames);
        EXPECT_EQ(reading.SampleRateHz, c.rate);
        std::string expected = AsSigrokSamples(first);
        if (reading.SampleRateHz == 1'000'000) {
            std::string stretched;
            for (const char sample : expected)
                stretched.append(4, sample);
            expected = stretched;
        }
        EXPECT_TRUE(reading.Samples == expected) << "the values differ";
    }
    EXPECT_NE(ReadFile("out.data").find("; Samplerate: 250 kHz\n"), std::string::npos);

    // The dump format writes the same file again; with fewer samples, zero lines after them.
    ASSERT_EQ(Export({"in.txt", "-o", "again.txt"}).ExitCode, 0);
    EXPECT_TRUE(ReadFile("again.txt") == ReadFile("in.txt"));
    ASSERT_EQ(Export({"--samples", "5000", "--format", "dump", "in.txt", "-o", "short"}).ExitCode, 0);
    EXPECT_TRUE(ReadFile("short") == DumpText(first));
}

struct FailingRun {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;  // the whole of standard error
};

// Each run must fail with its code and message and write nothing.
void ExpectFailures(const std::vector<FailingRun>& runs)
{
    const std::set<std::string> before = FilesHere();
    for (const FailingRun& failing : runs) {
        SCOPED_TRACE(failing.what);
        const TProgramRun run = Export(failing.arguments);
        EXPECT_EQ(run.ExitCode, failing.exitCode);
        EXPECT_EQ(run.Err, "vantrel-export: " + failing.message + "\n");
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(FilesHere(), before);
    }
}

TEST_F(ExportTest, BadArgumentsEndWithExitCode2AndWriteNothing)
{
    WriteFile("in.txt", DumpText({}));
    ExpectFailures({
        {"no input", {"--interval", "10", "-o", "x.sr"}, 2, "INPUT is required"},
        {"two inputs",
         {"--interval", "10", "in.txt", "in.txt", "-o", "x.sr"},
         2,
         "The following argument was not expected: in.txt"},
        {"no output", {"--interval", "10", "in.txt"}, 2, "--output is required"},
        {"an output that names no file", {"--interval", "10", "in.txt", "-o", ""}, 2, "--output: names no file"},
        {"an unknown option",
         {"--rate=10", "in.txt", "-o", "x.sr"},
         2,
         "The following argument was not expected: --rate=10"},
        {"an option without its value", {"in.txt", "-o", "x.sr", "--interval"}, 2, "--interval: 1 required US missing"},
        {"no rate",
         {"in.txt", "-o", "x.sr"},
         2,
         "--interval or --samplerate: a dump file carries no timing, so give one of them"},
        {"both rates",
         {"--interval", "10", "--samplerate", "5", "in.txt", "-o", "x.sr"},
         2,
         "--interval excludes --samplerate"},
        {"interval 0",
         {"--interval", "0", "in.txt", "-o", "x.sr"},
         2,
         "--interval: expected a whole number from 1 to 2000000, not \"0\""},
        {"an interval too long for a rate",
         {"--interval", "2000001", "in.txt", "-o", "x.sr"},
         2,
         "--interval: expected a whole number from 1 to 2000000, not \"2000001\""},
        {"a rate that is no number",
         {"--samplerate", "1e6", "in.txt", "-o", "x.sr"},
         2,
         "--samplerate: expected a whole number from 1 to 1000000000, not \"1e6\""},
        {"no samples",
         {"--interval", "10", "--samples", "0", "in.txt", "-o", "x.sr"},
         2,
         "--samples: expected a whole number from 1 to 65535, not \"0\""},
        {"more samples than a dump holds",
         {"--interval", "10", "--samples", "65536", "in.txt", "-o", "x.sr"},
         2,
         "--samples: expected a whole number from 1 to 65535, not \"65536\""},
        {"an unknown format",
         {"--interval", "10", "--format", "bits", "in.txt", "-o", "x.sr"},
         2,
         "--format: expected dump, sr, vcd, csv or binary, not \"bits\""},
        {"vcd-timed",
         {"--interval", "10", "--format", "vcd-timed", "in.txt", "-o", "x.vcd"},
         2,
         "--format: vcd-timed needs each sample's measured time, which a dump file does not carry"},
        {"no format, an unknown extension",
         {"--interval", "10", "in.txt", "-o", "x.dat"},
         2,
         "--format: not given, and the extension of \"x.dat\" names none of .txt, .sr, .vcd, .csv, .bin"},
        {"an input that is not there",
         {"--interval", "10", "gone.txt", "-o", "x.sr"},
         2,
         "gone.txt: cannot be read: No such file or directory"},
        {"a folder as input", {"--interval", "10", ".", "-o", "x.sr"}, 2, ".: cannot be read: Is a directory"},
    });
}

// Mode bits do not stop root, so as root the export runs as the user nobody.
TEST_F(ExportTest, AnInputWithoutReadPermissionNamesTheSystemsReason)
{
    WriteFile("in.txt", DumpText({}));
    ASSERT_EQ(::chmod("in.txt", 0200), 0);
    ASSERT_EQ(::chmod(".", 0777), 0);
    const std::string arguments = "--interval 10 in.txt -o x.sr";
    TProgramRun run;
    if (::geteuid() == 0)
        run = RunProgram({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", Program, "--interval", "10",
                          "in.txt", "-o", "x.sr"});
    else
        run = Export({"--interval", "10", "in.txt", "-o", "x.sr"});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Err, "vantrel-export: in.txt: cannot be read: Permission denied\n");
    EXPECT_EQ(FilesHere(), std::set<std::string>{"in.txt"});
}

// The dump is left byte for byte however OUTPUT reaches it.
TEST_F(ExportTest, AnOutputThatIsTheInputByAnyRouteEndsWithExitCode2AndLeavesTheInput)
{
    const std::string dump = DumpText(std::vector<std::uint8_t>(10, 0xB8));
    WriteFile("buf.txt", dump);
    std::filesystem::create_symlink("buf.txt", "link.txt");
    std::filesystem::create_hard_link("buf.txt", "hard.txt");
    std::filesystem::create_directory("sub");
    std::filesystem::create_directory_symlink(".", "here");
    const struct {
        const char* what;
        std::string input;
        std::string output;
    } cases[] = {
        {"the same name", "buf.txt", "buf.txt"},        {"another spelling", "buf.txt", "sub/../buf.txt"},
        {"a linked folder", "buf.txt", "here/buf.txt"}, {"a symbolic link", "buf.txt", "link.txt"},
        {"a link as input", "link.txt", "buf.txt"},     {"a hard link", "buf.txt", "hard.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TProgramRun run = Export({"--format", "csv", "--interval", "10", c.input, "-o", c.output});
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Err, "vantrel-export: --output: names the INPUT file " + c.input + ", which it would replace\n");
        EXPECT_TRUE(ReadFile("buf.txt") == dump);
        EXPECT_TRUE(std::filesystem::is_symlink("link.txt"));
        EXPECT_EQ(std::filesystem::hard_link_count("buf.txt"), 2u);
    }
}

// The output rules the capture follows too: standard output, a link followed and kept.
TEST_F(ExportTest, DashIsStandardOutputAndALinkIsFollowedAndKept)
{
    const std::string dump = DumpText(std::vector<std::uint8_t>(10, 0xB8));
    WriteFile("in.txt", dump);
    const TProgramRun out = Export({"--format", "dump", "in.txt", "-o", "-"});
    EXPECT_EQ(out.ExitCode, 0) << out.Err;
    EXPECT_TRUE(out.Out == dump);
    EXPECT_EQ(FilesHere(), std::set<std::string>{"in.txt"});

    WriteFile("old.txt", "an earlier file");
    std::filesystem::create_symlink("old.txt", "link.txt");
    const TProgramRun linked = Export({"in.txt", "-o", "link.txt"});
    EXPECT_EQ(linked.ExitCode, 0) << linked.Err;
    EXPECT_TRUE(std::filesystem::is_symlink("link.txt"));
    EXPECT_TRUE(ReadFile("old.txt") == dump);
    EXPECT_EQ(FilesHere(), (std::set<std::string>{"in.txt", "link.txt", "old.txt"}));
}

// A line without an end that is longer than any line of a dump, /dev/zero among them.
TEST_F(ExportTest, AnOverLongLineIsNamedAsSuch)
{
    WriteFile("one-line.txt", std::string(2'000'000, 'x'));
    ExpectFailures({
        {"2 MB without a newline",
         {"--interval", "10", "one-line.txt", "-o", "x.sr"},
         2,
         "one-line.txt: line 1: the line is longer than 61 characters"},
        {"/dev/zero",
         {"--interval", "10", "/dev/zero", "-o", "x.sr"},
         2,
         "/dev/zero: line 1: the line is longer than 61 characters"},
    });
}

// Like coreutils, the help and the version count only once they reached the system.
TEST_F(ExportTest, HelpOrVersionThatCannotBeWrittenEndsWithExitCode1AndTheReason)
{
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const TProgramRun run = RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", Program, option});
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Err, std::string("vantrel-export: cannot write the ") + (option[2] == 'h' ? "help" : "version") +
                               ": No space left on device\n");
    }
}

TEST_F(ExportTest, AFaultyDumpNamesItsLineEndsWithExitCode2AndWritesNothing)
{
    const std::string whole = DumpText(std::vector<std::uint8_t>(100, 0xB8));
    std::size_t afterLine1001 = 0;
    for (int line = 0; line < 1001; ++line)
        afterLine1001 = whole.find("\r\n", afterLine1001) + 2;
    WriteFile("truncated.txt", whole.substr(0, afterLine1001));
    WriteFile("cut.txt", whole.substr(0, whole.size() - 1));
    std::string badBits = whole;
    badBits.replace(badBits.find("184 1 0 1 1 1", 500), 13, "184 1 0 1 1 0");
    WriteFile("badbits.txt", badBits);
    WriteFile("long.txt", whole + std::string(2'000'000, '0'));
    const std::size_t badLine =
        1 + static_cast<std::size_t>(std::count(
                whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.find("184 1 0 1 1 1", 500)), '\n'));
    ExpectFailures({
        {"truncated",
         {"--interval", "10", "truncated.txt", "-o", "x.sr"},
         2,
         "truncated.txt: line 1002: the file ends after 1000 of 65535 sample lines"},
        {"cut inside the last line",
         {"--interval", "10", "cut.txt", "-o", "x.sr"},
         2,
         "cut.txt: line 65536: the file ends inside this line"},
        {"bits that do not match the value",
         {"--interval", "10", "badbits.txt", "-o", "x.vcd"},
         2,
         "badbits.txt: line " + std::to_string(badLine) + ": expected \"184 1 0 1 1 1\" for the value 184"},
        {"more than a dump",
         {"--interval", "10", "long.txt", "-o", "x.csv"},
         2,
         "long.txt: line 65537: text after the last of the 65535 sample lines"},
    });
}

TEST_F(ExportTest, AnOutputThatCannotBeWrittenEndsWithExitCode3AndLeavesNoFile)
{
    WriteFile("in.txt", DumpText({}));
    std::filesystem::create_directory("folder");
    WriteFile("folder/kept.sr", "an earlier file");
    ExpectFailures({
        {"a folder that is not there",
         {"--interval", "10", "in.txt", "-o", "missing/x.sr"},
         3,
         "cannot write missing/x.sr: No such file or directory"},
        {"a folder of that name",
         {"--interval", "10", "--format", "sr", "in.txt", "-o", "folder"},
         3,
         "cannot write folder: Is a directory"},
        {"a file in place of a folder",
         {"--interval", "10", "in.txt", "-o", "in.txt/x.vcd"},
         3,
         "cannot write in.txt/x.vcd: Not a directory"},
    });
    EXPECT_EQ(ReadFile("folder/kept.sr"), "an earlier file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("folder"), std::filesystem::directory_iterator()), 1);
}

// A file the user may not write (mode 0444) is kept, though its folder would let a rename
// replace it, unless --force. Mode bits do not stop root, so as root the export runs as the
// user nobody; root itself keeps the kernel's override.
TEST_F(ExportTest, AnOutputTheUserMayNotWriteIsKeptUnlessForced)
{
    WriteFile("in.txt", DumpText(std::vector<std::uint8_t>{0x08, 0x10}));
    WriteFile("keep.sr", "keep\n");
    ASSERT_EQ(::chmod("keep.sr", 0444), 0);
    ASSERT_EQ(::chmod(".", 0777), 0);
    const bool root = ::geteuid() == 0;
    const auto asUser = [root](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), Program);
        if (root)
            arguments.insert(arguments.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        return RunProgram(arguments);
    };
    const TProgramRun refused = asUser({"--interval", "10", "in.txt", "-o", "keep.sr"});
    EXPECT_EQ(refused.ExitCode, 3);
    EXPECT_EQ(refused.Err, "vantrel-export: cannot write keep.sr: Permission denied\n");
    EXPECT_EQ(ReadFile("keep.sr"), "keep\n");
    EXPECT_EQ(FilesHere(), (std::set<std::string>{"in.txt", "keep.sr"}));

    const TProgramRun forced = asUser({"--interval", "10", "--force", "in.txt", "-o", "keep.sr"});
    EXPECT_EQ(forced.ExitCode, 0) << forced.Err;
    EXPECT_TRUE(ReadFile("keep.sr").starts_with("PK")) << "a sigrok session";
    EXPECT_EQ(
        std::filesystem::status("keep.sr").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read);

    if (root) {
        WriteFile("root.sr", "keep\n");
        ASSERT_EQ(::chmod("root.sr", 0444), 0);
        const TProgramRun run = Export({"--interval", "10", "in.txt", "-o", "root.sr"});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_TRUE(ReadFile("root.sr").starts_with("PK"));
    }
}

// The user nobody's link in a sticky folder such as /tmp is not followed (the kernel's
// protected_symlinks): root, whom the file's mode does not stop, is the victim here.
TEST_F(ExportTest, AnotherUsersLinkInAStickyFolderEndsWithExitCode3AndLeavesTheFileItNames)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root";
    WriteFile("in.txt", DumpText({}));
    WriteFile("precious", "precious\n");
    std::filesystem::create_directory("sticky");
    ::chmod("sticky", 01777);
    std::filesystem::create_symlink(std::filesystem::current_path() / "precious", "sticky/exp.sr");
    ASSERT_EQ(::lchown("sticky/exp.sr", 65534, 65534), 0);
    const TProgramRun run = Export({"--interval", "10", "in.txt", "-o", "sticky/exp.sr"});
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Err,
              "vantrel-export: cannot write sticky/exp.sr: sticky/exp.sr is another user's link in a sticky folder\n");
    EXPECT_EQ(ReadFile("precious"), "precious\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("sticky"), std::filesystem::directory_iterator()), 1);
}

TEST_F(ExportTest, HelpListsEveryOptionWithItsDefaultAndVersionNamesTheProgram)
{
    const TProgramRun help = Export({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.starts_with("Usage: vantrel-export [options] INPUT\n")) << help.Out;
    for (const char* option : {"--interval <US>", "--samplerate <HZ>", "--samples <N>", "--format <F>",
                               "-o, --output <OUTPUT>", "--force", "--version", "--help"})
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
    // The descriptions are wrapped: their words, each line's break and indentation folded into one space.
    std::string words;
    std::istringstream text(help.Out);
    for (std::string word; text >> word;)
        words += word + " ";
    EXPECT_NE(words.find("(default: 65535)"), std::string::npos);
    EXPECT_NE(words.find("(default: from OUTPUT's extension"), std::string::npos);
    // Every line, the description's too, fits an 80-column terminal.
    std::istringstream lines(help.Out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;

    const TProgramRun version = Export({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, "vantrel-export 3.15\n");
}

}  // namespace
