// SPDX-License-Identifier: GPL-3.0-or-later
// Where the component finds DLPortIO.so: beside the executable first, then the system's
// search, never the current directory. Each case runs portio_probe in a child process with
// the current directory and LD_LIBRARY_PATH of its own, since the loader reads
// LD_LIBRARY_PATH only when a process starts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "portio/LibrarySearch.h"
#include "tests/portio/PortTestSupport.h"

// Spawns a probe process under a chosen environment and works out which copy of the library it
// loaded from its first output line, its error output and a log that the fake library appends to.
// The fixture's Run fills a TProbeRun from scratch folders, a test plants library copies and
// adjusts the run, and RunProbe starts the process and returns its answer. Planting has to come
// before RunProbe, because the probe searches while it runs. The closing cases call PortLibraryIn
// directly, with no process.
extern char** environ;

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct TProbeRun {
    std::string Probe = PORTIO_PROBE;
    std::string CurrentDirectory;
    // Unset and set to "" are different runs: nullopt leaves the variable out, while "" passes
    // "LD_LIBRARY_PATH=" with no value.
    std::optional<std::string> LibraryPath;  // LD_LIBRARY_PATH; unset when empty
    std::string DriverPath;
    std::string FakeLog;
    std::string ErrorFile;  // receives the probe's standard error
};

// This process's environment without LD_LIBRARY_PATH, plus what the run sets.
std::vector<std::string> ProbeEnvironment(const TProbeRun& run)
{
    std::vector<std::string> variables;
    // Inherited VANTREL_ variables are dropped too, so settings in the tester's own shell cannot
    // reach the probe or the fake library. The lengths 16 and 8 cover the prefixes up to and
    // including "=" and "_", so a longer name such as LD_LIBRARY_PATH_X is kept.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "LD_LIBRARY_PATH=", 16) != 0 && std::strncmp(*variable, "VANTREL_", 8) != 0)
            variables.emplace_back(*variable);
    if (run.LibraryPath)
        variables.push_back("LD_LIBRARY_PATH=" + *run.LibraryPath);
    variables.push_back("VANTREL_FAKE_PORT_LOG=" + run.FakeLog);
    return variables;
}

// The probe's first line of output.
std::string RunProbe(const TProbeRun& run)
{
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    // The child carries out these actions in the order they are added. The error file is opened
    // before the change of directory, so a relative ErrorFile would be read against this process's
    // directory, but a relative probe path against the new one.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, run.CurrentDirectory.c_str());

    std::vector<std::string> variables = ProbeEnvironment(run);
    std::vector<char*> envp;
    // envp holds pointers into the strings of `variables`, so that vector must neither grow nor go
    // away before the spawn.
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string probe = run.Probe;
    std::string driverPath = run.DriverPath;
    char* argv[] = {probe.data(), driverPath.data(), nullptr};

    pid_t child = 0;
    // posix_spawn returns the error number itself rather than setting errno, so the result is kept
    // until the descriptors are cleaned up.
    const int spawned = posix_spawn(&child, probe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The read loop ends when no write end is open. With ours still open it would block forever,
    // even after the probe has exited or when the spawn failed.
    close(out[1]);
    std::string output;
    char chunk[512];
    // The pipe is drained before waitpid, since a probe with more output than the pipe holds would
    // block in its write and never exit.
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(got));
    close(out[0]);
    if (spawned != 0)
        return "spawn failed";
    int status = 0;
    waitpid(child, &status, 0);
    // "inactive" from a test therefore also means a normal exit with code 0; a crash in the loader
    // or the library shows up as "probe failed" instead.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "probe failed";
    // Without a newline, find gives npos and substr returns the whole output; "inactive\n" becomes
    // "inactive".
    return output.substr(0, output.find('\n'));
}

class LibrarySearch : public testing::Test {
protected:
    // A run with nothing planted: the working directory, the folder passed as the driver path and
    // the logs are separate scratch folders, so a test changes just the one it is about.
    TProbeRun Run(std::optional<std::string> libraryPath)
    {
        TProbeRun run;
        run.CurrentDirectory = elsewhere.Path();
        run.LibraryPath = std::move(libraryPath);
        // The probe binary stays where it was built; this folder, passed as its first argument,
        // plays the part of the executable's folder.
        run.DriverPath = besideExecutable.Path();
        run.FakeLog = logs.File("events.log");
        run.ErrorFile = logs.File("stderr.txt");
        return run;
    }
    // The fake library appends to this log, so events add up over the runs of one test, whereas
    // the probe's error file is truncated at each spawn.
    std::vector<std::string> Events() const { return ReadLines(logs.File("events.log")); }
    std::vector<std::string> ProbeErrors() const { return ReadLines(logs.File("stderr.txt")); }

    TScratchDir besideExecutable;
    TScratchDir onSystemPath;
    TScratchDir elsewhere;  // the current directory
    TScratchDir logs;
};

TEST_F(LibrarySearch, WithNoLibraryAnywhereTheComponentStaysInactive)
{
    EXPECT_EQ(RunProbe(Run(std::nullopt)), "inactive");
    EXPECT_THAT(Events(), IsEmpty());
}

TEST_F(LibrarySearch, ALibraryBesideTheExecutableWinsOverOneOnTheSystemPath)
{
    // Both folders hold the same library, so the path printed after "active " is what tells which
    // copy won.
    const std::string beside = PlaceAsPortLibrary(FakeLibrary("fake_port_full"), besideExecutable.Path());
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), onSystemPath.Path());
    EXPECT_EQ(RunProbe(Run(onSystemPath.Path())), "active " + beside);
}

TEST_F(LibrarySearch, WithoutALibraryBesideTheExecutableTheSystemSearchFindsOne)
{
    const std::string system = PlaceAsPortLibrary(FakeLibrary("fake_port_full"), onSystemPath.Path());
    EXPECT_EQ(RunProbe(Run(onSystemPath.Path())), "active " + system);
}

TEST_F(LibrarySearch, AnEmptyDriverPathMeansTheSystemSearchNotTheCurrentDirectory)
{
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), elsewhere.Path());
    TProbeRun run = Run(std::nullopt);
    // Neither value may lead to the copy in the current directory: "" would give it if joined
    // carelessly, and "." names it outright.
    run.DriverPath = "";
    EXPECT_EQ(RunProbe(run), "inactive");
    run.DriverPath = ".";
    EXPECT_EQ(RunProbe(run), "inactive");
    EXPECT_THAT(Events(), IsEmpty());
}

// LD_LIBRARY_PATH values that lead the loader to the current directory, or below it: every
// relative entry is read against the current directory.
struct TPlantedCase {
    const char* LibraryPath;  // "CWD" stands for the current directory's path, "NAME" for its name
    const char* PlantedIn;    // the folder under the current directory that holds the library
    const char* Why = "not loaded, the library search reaches it through the current directory";  // the refusal's end
};

std::ostream& operator<<(std::ostream& out, const TPlantedCase& planted)
{
    return out << '"' << planted.LibraryPath << "\" with the library in \"" << planted.PlantedIn << '"';
}

std::string Substituted(std::string text, const std::string& name, const std::string& value)
{
    // The search resumes after the inserted value, so a value that contains the name is not
    // replaced again and the loop ends. With a folder called abc, "../NAME/lib" becomes
    // "../abc/lib".
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

// LibrarySearch already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class PlantedInCurrentDirectory : public LibrarySearch, public testing::WithParamInterface<TPlantedCase> {};

TEST_P(PlantedInCurrentDirectory, IsNeverLoadedAndTheRefusalNamesIt)
{
    const std::string folder = elsewhere.File(GetParam().PlantedIn);
    std::filesystem::create_directories(folder);
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), folder);
    const std::string libraryPath = Substituted(Substituted(GetParam().LibraryPath, "CWD", elsewhere.Path()), "NAME",
                                                std::filesystem::path(elsewhere.Path()).filename().string());
    EXPECT_EQ(RunProbe(Run(libraryPath)), "inactive");
    EXPECT_THAT(Events(), IsEmpty()) << "the planted library's code ran";
    // ElementsAre with one matcher also demands exactly one line of error output, so a refusal
    // reported twice fails as well.
    EXPECT_THAT(ProbeErrors(),
                ElementsAre(testing::AllOf(testing::StartsWith("port library: "), testing::HasSubstr("DLPortIO.so: "),
                                           testing::EndsWith(GetParam().Why))));
}

// An empty value adds no folder to the search, hence the different ending in the first case, while
// ":" consists of empty entries, which the loader reads as the current directory. A semicolon
// separates entries just as a colon does.
INSTANTIATE_TEST_SUITE_P(
    LdLibraryPath, PlantedInCurrentDirectory,
    testing::Values(TPlantedCase{"", ".", "not found beside the program nor in the library search's folders"},
                    TPlantedCase{":", "."}, TPlantedCase{".", "."}, TPlantedCase{"./", "."},
                    TPlantedCase{"/nonexistent::/nonexistent", "."}, TPlantedCase{"/nonexistent;.", "."},
                    TPlantedCase{"CWD", "."}, TPlantedCase{"lib", "lib"}, TPlantedCase{"./lib", "lib"},
                    TPlantedCase{"../NAME/lib", "lib"}, TPlantedCase{"/nonexistent:a/b", "a/b"},
                    // the subfolders the loader tries in each entry
                    TPlantedCase{".", "glibc-hwcaps/x86-64-v2"}, TPlantedCase{".", "glibc-hwcaps/x86-64-v3"},
                    TPlantedCase{".", "glibc-hwcaps/x86-64-v4"}, TPlantedCase{".", "tls"},
                    TPlantedCase{".", "tls/x86_64"}, TPlantedCase{".", "tls/x86_64/x86_64"},
                    TPlantedCase{".", "x86_64"}, TPlantedCase{".", "x86_64/x86_64"},
                    TPlantedCase{":", "glibc-hwcaps/x86-64-v2"}, TPlantedCase{"CWD", "glibc-hwcaps/x86-64-v2"},
                    TPlantedCase{"lib", "lib/tls/x86_64"}, TPlantedCase{"./lib", "lib/glibc-hwcaps/x86-64-v3"},
                    // absolute names that lead there all the same
                    TPlantedCase{"/proc/self/cwd", "."}, TPlantedCase{"/proc/self/cwd/lib", "lib"},
                    TPlantedCase{"/proc/self/cwd/lib", "lib/glibc-hwcaps/x86-64-v2"},
                    TPlantedCase{"/proc/thread-self/cwd/lib", "lib/x86_64"}));

// An absolute folder of the search whose subfolder the loader tries is a link to the current
// directory: the library it reaches is the current directory's, whatever the spelling.
TEST_F(LibrarySearch, ASubfolderLinkedToTheCurrentDirectoryIsNeverLoadedFrom)
{
    // /proc/self is resolved by the process that follows the link, so in the probe it leads to
    // `elsewhere`. In the first case, glibc-hwcaps/x86-64-v2 under the search's folder thus
    // becomes x86-64-v2 under `elsewhere`, where the library is planted.
    const struct {
        const char* link;       // in the search's folder, to /proc/self/cwd
        const char* plantedIn;  // under the current directory
    } cases[] = {{"glibc-hwcaps", "x86-64-v2"}, {"x86_64", "."}, {"tls", "x86_64"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        TScratchDir folder;
        std::filesystem::create_directory_symlink("/proc/self/cwd", folder.File(c.link));
        std::filesystem::create_directories(elsewhere.File(c.plantedIn));
        const std::string planted = PlaceAsPortLibrary(FakeLibrary("fake_port_full"), elsewhere.File(c.plantedIn));
        EXPECT_EQ(RunProbe(Run(folder.Path())), "inactive");
        EXPECT_THAT(Events(), IsEmpty()) << "the planted library's code ran";
        EXPECT_THAT(
            ProbeErrors(),
            ElementsAre(testing::EndsWith("not loaded, the library search reaches it through the current directory")));
        // A copy left behind could be what the next round refuses: the second round's, at the top
        // of `elsewhere`, would be reachable through the third round's "tls" link.
        std::filesystem::remove(planted);
    }
}

// "$ORIGIN" is the executable's folder, which the loader's own list of folders gives
// expanded; with the executable in the current directory it leads there, in each subfolder.
TEST_F(LibrarySearch, APlantedLibraryReachedThroughOriginIsRefusedBeforeItsCodeRuns)
{
    for (const char* subfolder : {"", "glibc-hwcaps/x86-64-v2", "tls/x86_64", "x86_64"}) {
        SCOPED_TRACE(subfolder);
        const std::string folder = elsewhere.File(subfolder);
        std::filesystem::create_directories(folder);
        PlaceAsPortLibrary(FakeLibrary("fake_port_full"), folder);
        TProbeRun run = Run("$ORIGIN");
        // The loader expands $ORIGIN from the location of the running executable, so the probe
        // itself has to be copied into the current directory.
        run.Probe = elsewhere.File("portio_probe");
        // The copy from the previous round is still there, and without overwrite_existing
        // copy_file would throw in the second round.
        std::filesystem::copy_file(PORTIO_PROBE, run.Probe, std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(RunProbe(run), "inactive");
        EXPECT_THAT(Events(), IsEmpty()) << "the planted library's code ran";
        EXPECT_THAT(
            ProbeErrors(),
            ElementsAre(testing::EndsWith("not loaded, the library search reaches it through the current directory")));
        std::filesystem::remove(folder + "/DLPortIO.so");
    }
}

TEST_F(LibrarySearch, ALibraryFoundNowhereSaysSo)
{
    EXPECT_EQ(RunProbe(Run(std::nullopt)), "inactive");
    EXPECT_THAT(
        ProbeErrors(),
        ElementsAre("port library: DLPortIO.so: not found beside the program nor in the library search's folders"));
}

// In an absolute entry the loader's subfolders are searched too, the best the processor
// runs first, and the library is loaded from there.
TEST_F(LibrarySearch, TheSystemSearchFindsALibraryInAnEntrysSubfolderAsTheLoaderWould)
{
    const std::string best = LoaderSubfolders().front();
    // An empty name would stand for the entry itself, and the two copies placed below would then
    // be one file.
    ASSERT_NE(best, "");
    std::filesystem::create_directories(onSystemPath.File(best));
    // This copy in the entry itself is the one that must lose; without it the test would not show
    // that the subfolder is tried first.
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), onSystemPath.Path());
    const std::string inSubfolder = PlaceAsPortLibrary(FakeLibrary("fake_port_full"), onSystemPath.File(best));
    EXPECT_EQ(RunProbe(Run(onSystemPath.Path())), "active " + inSubfolder);
}

TEST_F(LibrarySearch, APlantedLibraryDoesNotStopTheSearchFromFindingOneElsewhere)
{
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), elsewhere.Path());
    const std::string system = PlaceAsPortLibrary(FakeLibrary("fake_port_full"), onSystemPath.Path());
    EXPECT_EQ(RunProbe(Run(onSystemPath.Path())), "active " + system);
}

struct TPathCase {
    const char* Directory;
    // Empty when the directory is refused.
    const char* Library;
};

// googletest uses this to print the parameter in test listings and failures, in place of the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const TPathCase& path)
{
    return out << '"' << path.Directory << '"';
}

class PortLibraryPath : public testing::TestWithParam<TPathCase> {};

TEST_P(PortLibraryPath, IsTheDirectoryJoinedWithTheLibraryNameOrNothingForARelativeOne)
{
    EXPECT_EQ(PortLibraryIn(GetParam().Directory), GetParam().Library);
}

// A trailing slash is not doubled, and the root keeps its single one; the empty and relative
// directories yield an empty path, so no lookup can depend on the current directory.
INSTANTIATE_TEST_SUITE_P(Directories, PortLibraryPath,
                         testing::Values(TPathCase{"/opt/vantrel", "/opt/vantrel/DLPortIO.so"},
                                         TPathCase{"/opt/vantrel/", "/opt/vantrel/DLPortIO.so"},
                                         TPathCase{"/", "/DLPortIO.so"}, TPathCase{"", ""}, TPathCase{".", ""},
                                         TPathCase{"bin", ""}));

}  // namespace
