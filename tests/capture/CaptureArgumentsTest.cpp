// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture's command line and its refusals, as a script meets them: exit codes,
// messages, and nothing written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "output/OutputFormats.h"
#include "portio/LibrarySearch.h"
#include "tests/capture/CaptureProcess.h"
#include "tools/capture/CaptureOptions.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Checks the capture program from outside by its exit code, standard output, error text and the
// files it leaves behind. Each run starts in a scratch folder that serves as its current
// directory, so a relative name such as out.sr would show in that folder's listing. The expected
// codes are 0 for an answered help or version request, 1 when the port library, its settings or
// the writing of that answer fails, 2 for a refused command line and 3 for an output that cannot
// be created. One test calls the argument functions in this process, to compare the early search
// for the port base with the full parse. In the first table each row pairs a command line with a
// text its message must contain, which also labels a failure.
struct BadArguments {
    std::vector<std::string> arguments;
    std::string named;  // what the message must name
};

TEST(CaptureArguments, EachBadArgumentEndsWithExitCode2NamingItAndWritingNothing)
{
    // A short text asks only that the message mentions the option, while a longer one pins the
    // wording. Some rows differ from an accepted line by a single fact: 65536 samples are one more
    // than the dump format's 65535, and level 1 is refused when no trigger comes with it. With
    // trigger 7 and level 2 the message must name the level, not the trigger. In the row that
    // gives --samples no value, the next word is already another option.
    const BadArguments cases[] = {
        {{"--port", "0x379", "-o", "out.sr"}, "--port"},
        {{"--port", "lpt1", "-o", "out.sr"}, "--port"},
        {{"--interval", "-1", "-o", "out.sr"}, "--interval"},
        {{"--interval", "50000001", "-o", "out.sr"}, "--interval"},
        {{"--interval", "1.5", "-o", "out.sr"}, "--interval"},
        {{"--samples", "0", "-o", "out.sr"}, "--samples"},
        {{"--samples", "100000001", "-o", "out.sr"}, "--samples"},
        {{"--samples", "-o", "out.sr"}, "--samples"},
        {{"--trigger", "2", "-o", "out.sr"}, "--trigger"},
        {{"--trigger", "8", "-o", "out.sr"}, "--trigger"},
        {{"--trigger", "7", "--level", "2", "-o", "out.sr"}, "--level"},
        {{"--level", "1", "-o", "out.sr"}, "--level"},
        {{"--samples", "10"}, "--output"},
        {{"--samples", "10", "-o", ""}, "--output"},
        {{"-o", "out.sr", "--format", "wav"}, "--format"},
        {{"-o", "out.dat"}, "--format"},
        {{"-o", "out.sr", "--format", "dump", "--samples", "65536"}, "--format"},
        {{"-o", "buf_data.txt", "--samples", "70000"},
         "--samples: the dump format, taken from the extension .txt of --output, holds at most 65535 samples, not "
         "70000"},
        {{"-o", "/"}, "--output: names a folder, not a file"},
        {{"-o", "capture/", "--format", "csv"}, "--output: names a folder, not a file"},
        {{"-o", "out.sr", "--times", "times/"}, "--times: names a folder, not a file"},
        {{"-o", "out.sr", "--times", "out.sr"}, "--times"},
        {{"-o", "out.sr", "--times", ""}, "--times"},
        {{"-o", "out.sr", "--bogus"}, "bogus"},
        // A single-valued option given twice is refused, not taken last-wins.
        {{"-o", "a.sr", "-o", "out.sr"}, "--output: At Most 1 required but received 2"},
        {{"-o", "out.sr", "--samples", "5", "--samples", "6"}, "--samples: At Most 1"},
        {{"-o", "out.sr", "-t", "BUSY=1", "--triggers", "ACK=0"}, "--triggers: At Most 1"},
        {{"-o", "out.sr", "extra.sr"}, "extra.sr"},
        {{"-o", "out.sr", "--time-critical=yes"}, "--time-critical: takes no value, not \"yes\""},
        {{"-o", "out.sr", "--time-critical=true"}, "--time-critical: takes no value, not \"true\""},
        {{"-o", "out.sr", "--time-critical=false"}, "--time-critical: takes no value, not \"false\""},
        {{"-o", "out.sr", "-C", ""}, "--channels: expected NAME[,...]"},
        {{"-o", "out.sr", "--channels", "D0,D9"}, "--channels: expected a line"},
        {{"-o", "out.sr", "-C", "data,d5"}, "--channels: d5: the line D5 is already given (data)"},
        {{"-o", "out.sr", "-C", "D0", "-C", "D1"}, "--channels: At Most 1"},
        {{"-o", "out.sr", "-C", "data", "-t", "ACK=1"}, "--triggers: ACK=1: the line ACK is not recorded"},
        {{"-o", "out.sr", "-t", "D3=r"}, "--triggers: D3=r: the line D3 is not recorded"},
        {{"-o", "out.txt", "-C", "all"}, "--channels: the dump format, taken from the extension .txt of --output,"},
        {{"-o", "out.sr", "--format", "dump", "-C", "busy,D0"}, "--format: dump holds the five status lines"},
    };
    // The port log lives outside the folders whose listings must be empty, so a log could not be
    // mistaken for an output. The cases share this one log and nothing deletes it between runs, so
    // the single check after the loop covers them all.
    TScratchDir port;
    const std::string log = port.File("port.log");
    for (const auto& c : cases) {
        // A new folder for each case keeps a file left by one refused line from failing the cases
        // after it.
        TScratchDir directory;
        const auto result = RunCapture(c.arguments, directory.Path(), {{"VANTREL_SIM_LOG", log}});
        EXPECT_EQ(result.ExitCode, 2) << c.named;
        EXPECT_THAT(result.Errors, HasSubstr(c.named)) << c.named;
        EXPECT_THAT(FilesIn(directory.Path()), IsEmpty()) << c.named;
    }
    EXPECT_FALSE(std::filesystem::exists(log)) << "a refused command line never opens the port";
}

// In the second case out.sr itself could be created and only the times file cannot, so the empty
// listing also demands that no out.sr stays behind.
TEST(CaptureArguments, AnOutputThatCannotBeWrittenEndsWithExitCode3BeforeTheCapture)
{
    TScratchDir directory;
    // Here the log would lie in the listed folder itself. The simulated port logs its opening, so
    // an empty listing also shows that the port was not opened before the refusal.
    const std::string log = directory.File("port.log");
    const struct {
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {{"-o", "missing/out.sr"}, "missing/out.sr"},
        {{"-o", "out.sr", "--times", "missing/times.txt"}, "missing/times.txt"},
    };
    for (const auto& c : cases) {
        const auto result = RunCapture(c.arguments, directory.Path(), {{"VANTREL_SIM_LOG", log}});
        EXPECT_EQ(result.ExitCode, 3) << c.named;
        EXPECT_THAT(result.Errors, HasSubstr(c.named));
        EXPECT_THAT(result.Errors, HasSubstr("No such file or directory"));
        EXPECT_THAT(FilesIn(directory.Path()), IsEmpty()) << c.named;
    }
}

// A block of the help per option: its names and its description, joined into one line.
std::map<std::string, std::string> HelpByOption(const std::string& help)
{
    std::map<std::string, std::string> blocks;
    std::string current;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const auto dashes = line.find("--");
        // Searching backwards from position 0 is a prefix test. An option's first line has its
        // dash in the third column, so a deeper indented description line that mentions another
        // option does not start a block.
        if (line.rfind("  -", 0) == 0 && dashes != std::string::npos) {
            // The long name ends at a space or an equals sign. In a line such as "  -o,
            // --output=FILE" the dashes are at 6 and the end at 14, so 6 characters from position
            // 8 give "output". When nothing follows the name, the end is npos, the length is still
            // huge after the subtraction, and substr stops at the end of the line.
            const auto end = line.find_first_of(" =", dashes);
            current = line.substr(dashes + 2, end - dashes - 2);
            blocks[current] = end == std::string::npos ? "" : line.substr(end);
        } else if (!current.empty() && line.rfind("   ", 0) == 0) {
            // Indentation shrinks to one space, so a phrase that the help wraps over two lines can
            // still be found as one piece of text.
            blocks[current] += " " + line.substr(line.find_first_not_of(' '));
        } else {
            // A blank line or a heading closes the block; otherwise indented prose further down
            // would be added to the last option.
            current.clear();
        }
    }
    return blocks;
}

// The base a privileged start opens before the arguments are parsed: the one the parse will
// take, so that the capture holds and locks that block alone. A command line the parse
// refuses (a base it does not know, --port given twice) ends before any read.
TEST(CaptureArguments, ThePortBaseIsFoundBeforeTheParseAsTheParseTakesIt)
{
    // The base may be written in hexadecimal or decimal: 888 is 3*256 + 7*16 + 8, which is 0x378.
    // Of two bases the early search takes the last, and after a bare "--" it no longer looks for
    // options, so that row keeps the default 0x278.
    const struct {
        std::vector<const char*> arguments;
        std::uint32_t base;
        bool parsed;  // whether the parse takes the line, and so the same base
    } cases[] = {
        {{}, 0x278, true},
        {{"--port", "0x378"}, 0x378, true},
        {{"--port=0x3BC"}, 0x3BC, true},
        {{"--port", "888"}, 0x378, true},
        {{"--port", "0x378", "--port", "0x278"}, 0x278, false},
        {{"--port", "0x2BC"}, 0, false},  // every block
        {{"--", "--port", "0x378"}, 0x278, false},
    };
    for (const auto& c : cases) {
        // The program's name goes first, as main receives it, so the row without arguments is a
        // call with a count of 1.
        std::vector<const char*> argv = {"vantrel-capture"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(PortBaseArgument(static_cast<int>(argv.size()), argv.data()), c.base)
            << testing::PrintToString(c.arguments);
        if (c.parsed) {
            // The parse requires an output, so one is added once the early search has seen the
            // row's own arguments. The extension .txt selects the dump format, which the default
            // of 500 samples fits.
            argv.insert(argv.end(), {"-o", "x.txt"});
            const auto options = ParseCaptureOptions(static_cast<int>(argv.size()), argv.data());
            ASSERT_TRUE(options);
            EXPECT_EQ(options->Run.PortBase, c.base);
        }
    }
}

TEST(CaptureArguments, HelpListsEveryOptionWithItsDefault)
{
    TScratchDir directory;
    const auto result = RunCapture({"--help"}, directory.Path());
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_THAT(result.Output, HasSubstr("Usage: vantrel-capture [options]"));
    const auto options = HelpByOption(result.Output);
    // Entries without a closing parenthesis match only the start of a default whose explanation
    // runs on.
    const std::map<std::string, std::string> defaults = {
        {"port", "(default: 0x278)"},
        {"interval", "(default: 0)"},
        {"samples", "(default: 500)"},
        {"channels", "(default: status, with no register written)"},
        {"trigger", "(default: no wait"},
        {"level", "(default: 0)"},
        {"time-critical", "(default: raised normal"},
        {"output", "(required)"},
        {"format", "(default: from FILE's extension"},
        {"times", "(default: not written)"},
        {"triggers", "(default: no wait)"},
        {"pretrigger", "(default: 0)"},
        {"capture-ratio", "(default: 0)"},
        {"wait-limit", "(default: wait until Ctrl-C)"},
        {"continuous", "(default: one capture of --samples)"},
        {"time", "(default: until Ctrl-C)"},
        {"buffer", "(default: 64M)"},
        {"resample", "(default: the samples as read"},
        {"force", "(default: both are refused, exit code 3)"},
    };
    for (const auto& [option, text] : defaults) {
        // A missing option must stop the test here, because the lookup on the next line would
        // throw.
        ASSERT_TRUE(options.contains(option)) << option;
        EXPECT_THAT(options.at(option), HasSubstr(text)) << option;
    }
    for (const auto* option : {"help", "version"})
        EXPECT_TRUE(options.contains(option)) << option;
    // The two extra entries are help and version, which have no default to list. Since every
    // expected name was found, equal counts mean equal sets: 19 and 2 make 21, and an option added
    // to the help but not to this table fails here.
    EXPECT_EQ(options.size(), defaults.size() + 2) << result.Output;
    // Wrapped for an 80-column terminal, past the description above them.
    std::istringstream lines(result.Output.substr(result.Output.find("\nOptions:\n")));
    // The size counts bytes, so a character outside ASCII, such as an ohm sign, takes more than
    // one of the 79.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;
    EXPECT_THAT(FilesIn(directory.Path()), IsEmpty());
}

// The help's prose names the formats as the table of formats has them, so that a format
// added to the table is not left out of it.
TEST(CaptureArguments, HelpSaysWhichRegisterWritesTheChannelsMakeAndHowToWireAControlLine)
{
    TScratchDir directory;
    const auto result = RunCapture({"--help"}, directory.Path());
    ASSERT_EQ(result.ExitCode, 0);
    const std::string channels = HelpByOption(result.Output).at("channels");
    for (const char* text : {"direction bit (bit 5)", "low nibble 0x04", "written back on every end", "pull-up",
                             "push-pull", "resistor in series, 1 kΩ"})
        EXPECT_THAT(channels, HasSubstr(text));
    // This sentence is sought in the raw output, not in a joined block, so it has to stand
    // unbroken on one line of the help.
    EXPECT_THAT(result.Output, HasSubstr("The status lines alone write no register."));
}

// The expected sentences are built from the format table at run time, so a change to a format's
// name or to whether it streams must appear in the help as well.
TEST(CaptureArguments, HelpNamesEachFormatAsTheTableOfFormatsHasIt)
{
    TScratchDir directory;
    const auto result = RunCapture({"--help"}, directory.Path());
    ASSERT_EQ(result.ExitCode, 0);
    std::string flat;
    // Newlines become spaces, and a blank is kept only after a character that is not one, so
    // "stream", a line break, two spaces and "are" become "stream are". Blanks at the very start
    // are dropped.
    for (const char c : result.Output)
        if (!(c == ' ' || c == '\n') || (!flat.empty() && flat.back() != ' '))
            flat += c == '\n' ? ' ' : c;
    const auto names = [](bool (*keep)(const TFormatFacts&)) { return NamesOf(OfferedFormatsWhere(keep)); };
    // The joining words are part of the expected prose: "and" between the formats that stream,
    // "or" between those that do not.
    const std::string streaming = JoinedNames(names([](const TFormatFacts& f) { return f.Streams; }), " and ");
    const std::string whole = JoinedNames(names([](const TFormatFacts& f) { return !f.Streams; }), " or ");
    EXPECT_THAT(flat, HasSubstr("The formats that stream are " + streaming + " (not " + whole + ")"));
    const std::string fixed =
        JoinedNames(NamesOf(FormatsWhere([](const TFormatFacts& f) { return HasFixedRate(f.Format); })), ", ");
    EXPECT_THAT(flat, HasSubstr("puts a fixed-rate output (" + fixed + ") on an exact grid"));
    const std::string format = HelpByOption(result.Output).at("format");
    // The leading space keeps a name from matching in the middle of a longer word, and the joined
    // block supplies it even where a name began a line. A format with a help text of its own must
    // also be followed by an opening parenthesis.
    for (const TFormatFacts& facts : OutputFormats) {
        EXPECT_THAT(format, HasSubstr(" " + std::string(facts.Name) + (facts.CaptureHelp.empty() ? "" : " (")));
        EXPECT_THAT(format, HasSubstr(" " + std::string(facts.Extension)));
    }
}

TEST(CaptureArguments, VersionNamesTheProgramAndItsVersion)
{
    TScratchDir directory;
    const auto result = RunCapture({"--version"}, directory.Path());
    EXPECT_EQ(result.ExitCode, 0);
    // The whole output is compared, so any further line would fail.
    EXPECT_EQ(result.Output, "vantrel-capture " VANTREL_VERSION "\n");
}

// Like coreutils, the help and the version count only once they reached the system.
TEST(CaptureArguments, HelpOrVersionThatCannotBeWrittenEndsWithExitCode1AndTheReason)
{
    for (const std::string option : {"--help", "--version"}) {
        TScratchDir directory;
        // The shell receives the program as $0 and the option as $1. Writes to /dev/full fail with
        // "No space left on device", and exec puts the program in the shell's place, so the exit
        // code is the program's own.
        const auto result =
            RunCapture({"-c", "exec \"$0\" \"$1\" >/dev/full", DemoCapture, option}, directory.Path(), {}, "/bin/sh");
        EXPECT_EQ(result.ExitCode, 1) << option;
        EXPECT_EQ(result.Errors,
                  "vantrel-capture: cannot write the " + option.substr(2) + ": No space left on device\n");
    }
}

TEST(CaptureArguments, HelpAndVersionAreAnsweredWhateverElseTheLineHolds)
{
    // The value 0 for --samples and the unknown option end with exit code 2 in the first test.
    // Here a help or version request later on the line takes precedence, and the error output must
    // stay empty.
    const struct {
        std::vector<std::string> arguments;
        std::string answer;
    } cases[] = {
        {{"--samples", "0", "--help"}, "Usage: vantrel-capture [options]"},
        {{"--bogus", "-h"}, "Usage: vantrel-capture [options]"},
        {{"--interval", "x", "-o", "", "-v"}, "vantrel-capture " VANTREL_VERSION "\n"},
    };
    for (const auto& c : cases) {
        TScratchDir directory;
        const auto result = RunCapture(c.arguments, directory.Path());
        EXPECT_EQ(result.ExitCode, 0) << c.answer;
        EXPECT_THAT(result.Output, HasSubstr(c.answer));
        EXPECT_EQ(result.Errors, "");
        EXPECT_THAT(FilesIn(directory.Path()), IsEmpty());
    }
}

TEST(CaptureArguments, WithoutThePortLibraryItSaysInEnglishWhatToDoAndEndsWithExitCode1)
{
    // A copy of the program in a folder of its own, with no DLPortIO.so beside it; the
    // current directory holds one, which it must not take.
    TScratchDir programDir;
    TScratchDir directory;
    const std::string program = programDir.File("vantrel-capture");
    std::filesystem::copy_file(DemoCapture, program);
    // With this library in the current directory, a search that looked there would find one, and
    // the expected loader error would not come.
    PlaceAsPortLibrary(std::string(VANTREL_DEMO_DIR) + "/DLPortIO.so", directory.Path());

    const auto result = RunCapture({"-o", "out.sr"}, directory.Path(), {}, program);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_THAT(result.Errors, HasSubstr("port library: " + std::string(PortLibraryName)));  // the loader's reason
    EXPECT_THAT(result.Errors, HasSubstr("vantrel-capture: cannot open the parallel port"));
    for (const char* advice : {"join the lp group", "modprobe parport_pc ppdev", "cap_sys_rawio", "--port"})
        EXPECT_THAT(result.Errors, HasSubstr(advice));
    EXPECT_THAT(result.Errors, Not(HasSubstr("DriverLINX")));  // the window's text, not the shell's
    // The listing must hold exactly the library placed above, so the failed start left no out.sr.
    EXPECT_THAT(FilesIn(directory.Path()), ::testing::ElementsAre("DLPortIO.so"));
}

TEST(CaptureArguments, TheSimulatedPortsRefusalIsAllItSaysWhenItsSettingsAreWrong)
{
    // The simulated library names the setting at fault; the real port's advice (the lp
    // group, the driver, the capability) does not apply to it, whichever way the capture goes.
    TScratchDir port;
    TScratchDir directory;
    // The first token is a readable value and the second is not, so the message must quote the
    // second alone.
    WriteFile(port.File("status.txt"), "0x10 lots\n");
    // The two lines take the plain capture and the continuous recording. Only the first list
    // spells out its type: the loop deduces the element type from it, and the second list converts
    // to that.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-o", "out.sr"}, {"--continuous", "--format", "vcd-timed", "-o", "out.vcd"}}) {
        SCOPED_TRACE(arguments.front());
        const auto result = RunCapture(arguments, directory.Path(), {{"VANTREL_SIM_STATUS", port.File("status.txt")}});
        EXPECT_EQ(result.ExitCode, 1);
        // Comparing the whole error text, rather than searching in it, is what rules out the added
        // advice about the real port.
        EXPECT_EQ(result.Errors, "DLPortIO.so (simulated port): VANTREL_SIM_STATUS file " + port.File("status.txt") +
                                     ": bad token \"lots\"\n");
        EXPECT_THAT(FilesIn(directory.Path()), IsEmpty());
    }
}

}  // namespace
