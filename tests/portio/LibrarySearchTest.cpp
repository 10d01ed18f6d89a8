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

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "portio/LibrarySearch.h"
#include "tests/portio/PortTestSupport.h"

extern char** environ;

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct TProbeRun {
    std::string Probe = PORTIO_PROBE;
    std::string CurrentDirectory;
    std::optional<std::string> LibraryPath;  // LD_LIBRARY_PATH; unset when empty
    std::string DriverPath;
    std::string FakeLog;
};

// This process's environment without LD_LIBRARY_PATH, plus what the run sets.
std::vector<std::string> ProbeEnvironment(const TProbeRun& run)
{
    std::vector<std::string> variables;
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, run.CurrentDirectory.c_str());

    std::vector<std::string> variables = ProbeEnvironment(run);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string probe = run.Probe;
    std::string driverPath = run.DriverPath;
    char* argv[] = {probe.data(), driverPath.data(), nullptr};

    pid_t child = 0;
    const int spawned = posix_spawn(&child, probe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string output;
    char chunk[512];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(got));
    close(out[0]);
    if (spawned != 0)
        return "spawn failed";
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "probe failed";
    return output.substr(0, output.find('\n'));
}

class LibrarySearch : public testing::Test {
protected:
    TProbeRun Run(std::optional<std::string> libraryPath)
    {
        TProbeRun run;
        run.CurrentDirectory = elsewhere.Path();
        run.LibraryPath = std::move(libraryPath);
        run.DriverPath = besideExecutable.Path();
        run.FakeLog = logs.File("events.log");
        return run;
    }
    std::vector<std::string> Events() const { return ReadLines(logs.File("events.log")); }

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
    run.DriverPath = "";
    EXPECT_EQ(RunProbe(run), "inactive");
    run.DriverPath = ".";
    EXPECT_EQ(RunProbe(run), "inactive");
    EXPECT_THAT(Events(), IsEmpty());
}

// LD_LIBRARY_PATH values that lead the loader to the current directory.
class PlantedInCurrentDirectory : public LibrarySearch, public testing::WithParamInterface<const char*> {};

TEST_P(PlantedInCurrentDirectory, IsNeverLoaded)
{
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), elsewhere.Path());
    std::string libraryPath = GetParam();
    if (libraryPath == "CWD")
        libraryPath = elsewhere.Path();
    EXPECT_EQ(RunProbe(Run(libraryPath)), "inactive");
    EXPECT_THAT(Events(), IsEmpty()) << "the planted library's code ran";
}

INSTANTIATE_TEST_SUITE_P(LdLibraryPath, PlantedInCurrentDirectory,
                         testing::Values("", ":", ".", "./", "/nonexistent::/nonexistent", "/nonexistent;.", "CWD"));

// "$ORIGIN" is the executable's folder to the loader but no directory to the check made
// before loading; with the executable in the current directory it leads there.
TEST_F(LibrarySearch, APlantedLibraryReachedAnotherWayIsRefusedBeforeItIsAskedForAccess)
{
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), elsewhere.Path());
    TProbeRun run = Run("$ORIGIN");
    run.Probe = elsewhere.File("portio_probe");
    std::filesystem::copy_file(PORTIO_PROBE, run.Probe);
    EXPECT_EQ(RunProbe(run), "inactive");
    EXPECT_THAT(Events(), ElementsAre("LOAD"));
}

TEST_F(LibrarySearch, APlantedLibraryDoesNotStopTheSearchFromFindingOneElsewhere)
{
    PlaceAsPortLibrary(FakeLibrary("fake_port_full"), elsewhere.Path());
    const std::string system = PlaceAsPortLibrary(FakeLibrary("fake_port_full"), onSystemPath.Path());
    EXPECT_EQ(RunProbe(Run(onSystemPath.Path())), "active " + system);
}

struct TPathCase {
    const char* Directory;
    const char* Library;
};

std::ostream& operator<<(std::ostream& out, const TPathCase& path)
{
    return out << '"' << path.Directory << '"';
}

class PortLibraryPath : public testing::TestWithParam<TPathCase> {};

TEST_P(PortLibraryPath, IsTheDirectoryJoinedWithTheLibraryNameOrNothingForARelativeOne)
{
    EXPECT_EQ(PortLibraryIn(GetParam().Directory), GetParam().Library);
}

INSTANTIATE_TEST_SUITE_P(Directories, PortLibraryPath,
                         testing::Values(TPathCase{"/opt/vantrel", "/opt/vantrel/DLPortIO.so"},
                                         TPathCase{"/opt/vantrel/", "/opt/vantrel/DLPortIO.so"},
                                         TPathCase{"/", "/DLPortIO.so"}, TPathCase{"", ""}, TPathCase{".", ""},
                                         TPathCase{"bin", ""}));

}  // namespace
