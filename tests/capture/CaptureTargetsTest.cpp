// SPDX-License-Identifier: GPL-3.0-or-later
// What the capture does to the files around it, with real files, folders, links, FIFOs,
// devices and pipes, and as another user where mode bits must count: outputs checked before
// the port opens, targets written in place or replaced keeping their mode and owner, a
// standard error that cannot take its messages, a removed current folder, the file size
// limit and memory that runs out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "output/CaptureOutput.h"
#include "tests/capture/CaptureFiles.h"
#include "tests/capture/CaptureProcess.h"
#include "tests/support/Eventually.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

// The samples a script of 1 2 ... 8 gives, then its last value repeated.
const std::vector<std::uint8_t> Scripted = {1, 2, 3, 4, 5, 6, 7, 8};

class CaptureTargets : public ::testing::Test {
protected:
    CaptureTargets()
    {
        WriteFile(port.File("status.txt"), "1 2 3 4 5 6 7 8");
        // Others run the capture as the user nobody: every scratch folder is theirs to enter.
        for (const auto* dir : {&port, &out})
            ::chmod(dir->Path().c_str(), 0777);
    }
    std::map<std::string, std::string> Port() const
    {
        // The log doubles as evidence: tests of early refusals take its absence as proof that the
        // port stayed closed.
        return {{"VANTREL_SIM_STATUS", port.File("status.txt")}, {"VANTREL_SIM_LOG", Log()}};
    }
    std::string Log() const { return port.File("port.log"); }
    std::string Out(const std::string& name) const { return out.File(name); }

    // The samples a dump holds at its start.
    static std::vector<std::uint8_t> FirstOf(const std::vector<std::uint8_t>& dump, std::size_t n)
    {
        return dump.size() < n ? dump
                               : std::vector<std::uint8_t>(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(n));
    }

    TScratchDir port;
    TScratchDir out;
};

// Arguments for setpriv. The program to run stands last, so the capture's own arguments can simply
// be appended. Clearing the supplementary groups keeps root's groups from granting access.
const std::vector<std::string> AsNobody = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", DemoCapture};

TEST_F(CaptureTargets, AnOutputThatCannotBeWrittenEndsWithExitCode3WithTheSystemsReasonBeforeThePortOpens)
{
    std::filesystem::create_directory(Out("folder"));
    WriteFile(Out("plain"), "a file\n");
    std::filesystem::create_directory(Out("read-only"));
    ::chmod(Out("read-only").c_str(), 0555);
    // /tmp's kind: sticky and open to all, holding a file of another user that all may write.
    std::filesystem::create_directory(Out("sticky"));
    ::chmod(Out("sticky").c_str(), 01777);
    WriteFile(Out("sticky/theirs.csv"), "their file\n");
    ::chmod(Out("sticky/theirs.csv").c_str(), 0666);
    const std::string tooLong = std::string(300, 'n') + ".csv";
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string named;
        std::string reason;
        bool asNobody;
    } cases[] = {
        {"a folder", {"-o", "folder", "--format", "csv"}, "folder", "Is a directory", false},
        {"the current folder", {"-o", ".", "--format", "csv"}, ".", "Is a directory", false},
        {"the folder above", {"-o", "..", "--format", "csv"}, "..", "Is a directory", false},
        {"a missing folder", {"-o", "missing/out.csv"}, "missing/out.csv", "No such file or directory", false},
        {"a file as its folder", {"-o", "plain/out.csv"}, "plain/out.csv", "Not a directory", false},
        {"a name too long", {"-o", tooLong}, tooLong, "File name too long", false},
        {"--times a folder", {"-o", "out.csv", "--times", "folder"}, "folder", "Is a directory", false},
        {"a read-only folder", {"-o", "read-only/out.csv"}, "read-only/out.csv", "Permission denied", true},
        {"another user's file in a sticky folder",
         {"-o", "sticky/theirs.csv"},
         "sticky/theirs.csv",
         "Operation not permitted",
         true},
    };
    const auto before = FilesIn(out.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asNobody && !root)
            continue;  // the test's own user owns the files: only root can be another user here
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"--samples", "2000", "--interval", "1000"});  // 2 s
        TCaptureResult result;
        if (c.asNobody) {
            auto asNobody = AsNobody;
            asNobody.insert(asNobody.end(), arguments.begin(), arguments.end());
            result = RunCapture(asNobody, out.Path(), Port(), "/usr/bin/setpriv");
        } else {
            result = RunCapture(arguments, out.Path(), Port());
        }
        EXPECT_EQ(result.ExitCode, 3) << result.Errors;
        EXPECT_EQ(result.Errors, "vantrel-capture: cannot write " + c.named + ": " + c.reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(Log())) << "the port was opened";
        EXPECT_EQ(FilesIn(out.Path()), before);
        EXPECT_TRUE(std::filesystem::is_empty(Out("folder")));
        EXPECT_TRUE(std::filesystem::is_empty(Out("read-only")));
        EXPECT_THAT(FilesIn(Out("sticky")), ElementsAre("theirs.csv"));
        EXPECT_EQ(Contents(Out("sticky/theirs.csv")), "their file\n");
    }
}

TEST_F(CaptureTargets, TimesNamingTheOutputByAnyRouteEndsWithExitCode2AndLeavesTheCapture)
{
    std::filesystem::create_directory(Out("real"));
    std::filesystem::create_directory_symlink("real", Out("alias"));
    WriteFile(Out("real/x.csv"), "the capture\n");
    std::filesystem::create_symlink("x.csv", Out("real/link.csv"));
    std::filesystem::create_hard_link(Out("real/x.csv"), Out("real/hard.csv"));
    const struct {
        const char* what;
        std::string output;
        std::string times;
    } cases[] = {
        {"a linked folder", "real/x.csv", "alias/x.csv"},
        {"a linked folder, a new file", "real/new.csv", "alias/new.csv"},
        {"a spelling with dots", "real/x.csv", "./real/../real/x.csv"},
        {"from the root", "real/x.csv", Out("real/x.csv")},
        {"a link to the file", "real/x.csv", "real/link.csv"},
        {"a hard link", "real/hard.csv", "real/x.csv"},
        {"standard output twice", "-", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = RunCapture({"--format", "csv", "-o", c.output, "--times", c.times}, out.Path(), Port());
        EXPECT_EQ(result.ExitCode, 2) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr("vantrel-capture: --times: names the same file as --output\n"));
        EXPECT_EQ(Contents(Out("real/x.csv")), "the capture\n");
        EXPECT_THAT(FilesIn(Out("real")), ElementsAre("hard.csv", "link.csv", "x.csv"));
        EXPECT_FALSE(std::filesystem::exists(Log()));
    }
}

TEST_F(CaptureTargets, AFifoIsWrittenInPlaceAndItsReaderGetsTheWholeCapture)
{
    ASSERT_EQ(::mkfifo(Out("fifo.txt").c_str(), 0644), 0);
    // Opened before the capture and without blocking, so that a FIFO replaced by a file
    // fails the test rather than hanging it.
    const int fifo = ::open(Out("fifo.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    std::string received;
    std::atomic<bool> ended{false};
    // The reader has to run beside the capture: a pipe holds 64 KiB by default, and a writer with
    // more to send waits until someone drains it.
    std::thread reader([&] {
        for (bool last = false; !last;) {
            // The flag is read before the draining, not after it. Read afterwards, it could turn
            // true just after the last empty read, and bytes written in between would be lost.
            last = ended.load();  // one more pass after the end takes what is left
            char piece[65536];
            ssize_t n = 0;
            // Without a writer this read gives 0, and with a writer but no data it gives -1, as
            // the descriptor does not block. Neither means that the capture is over, hence the
            // separate flag.
            while ((n = ::read(fifo, piece, sizeof piece)) > 0)
                received.append(piece, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto result = RunCapture({"--samples", "8", "-o", "fifo.txt"}, out.Path(), Port());
    // Set only once the capture has ended, so nothing more can arrive after the reader's final
    // pass. The join comes before the close because the thread still uses the descriptor.
    ended.store(true);
    reader.join();
    ::close(fifo);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    struct stat status {};
    ASSERT_EQ(::lstat(Out("fifo.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "still a FIFO";
    WriteFile(port.File("received.txt"), received);
    const auto dump = ReadDump(port.File("received.txt"));
    // Only 8 samples are asked for, yet the dump reads back as 65535 entries. The count shows that
    // its end arrived too, while the samples are compared by the first 8.
    EXPECT_EQ(dump.size(), 65535u);
    EXPECT_EQ(FirstOf(dump, 8), Scripted);
}

// A socket's file cannot be opened like a FIFO: open() fails on it, and the writer has to connect.
TEST_F(CaptureTargets, ASocketIsWrittenInPlaceAndItsListenerGetsTheWholeCapture)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = Out("capture.sock");
    // Strictly less, so that one byte is left for the terminating zero, which the zeroed `address`
    // already holds.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the capture does, so its connection is queued even if the thread has
    // not reached poll yet.
    ASSERT_EQ(::listen(listener, 1), 0);
    std::string received;
    std::thread reader([&] {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 60'000) != 1)
            return;  // no connection: the test fails below rather than hanging
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char piece[65536];
        // Unlike with the FIFO, a read of 0 is a true end here: the capture has closed its side of
        // the connection.
        for (ssize_t n; (n = ::read(connection, piece, sizeof piece)) > 0;)
            received.append(piece, static_cast<std::size_t>(n));
        ::close(connection);
    });
    // The format is named because the socket's extension is .sock; the FIFO's test relies on .txt
    // to give a dump.
    const auto result = RunCapture({"--samples", "8", "--format", "dump", "-o", "capture.sock"}, out.Path(), Port());
    // A capture that failed may never have connected. Shutting the listener down wakes the poll,
    // accept4 and the read then fail, and the join returns at once instead of after up to 60 s.
    if (result.ExitCode != 0)
        ::shutdown(listener, SHUT_RDWR);
    reader.join();
    ::close(listener);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode)) << "still a socket";
    WriteFile(port.File("received.txt"), received);
    EXPECT_EQ(FirstOf(ReadDump(port.File("received.txt")), 8), Scripted);
}

TEST_F(CaptureTargets, ACharacterDeviceIsWrittenInPlaceAndStaysADevice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes a device node";
    ASSERT_EQ(::mknod(Out("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // /dev/null's
    for (const char* format : {"csv", "sr"}) {
        SCOPED_TRACE(format);
        const auto result = RunCapture({"--samples", "8", "--format", format, "-o", "null"}, out.Path(), Port());
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        struct stat status {};
        // lstat looks at the name itself, so a link put in the device's place would not pass for
        // it. The device number below tells the same node from another character device.
        ASSERT_EQ(::lstat(Out("null").c_str(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
        EXPECT_EQ(status.st_rdev, makedev(1, 3));
        EXPECT_THAT(FilesIn(out.Path()), ElementsAre("null"));
    }
}

TEST_F(CaptureTargets, ASymbolicLinkIsFollowedAndKept)
{
    std::filesystem::create_directory(Out("files"));
    WriteFile(Out("files/old.txt"), "the capture of yesterday\n");
    std::filesystem::create_symlink("files/old.txt", Out("link.txt"));
    // The target does not exist yet. The capture has to create files/new.txt through the link, not
    // put a file in the link's place.
    std::filesystem::create_symlink("files/new.txt", Out("dangling.txt"));
    for (const char* link : {"link.txt", "dangling.txt"}) {
        SCOPED_TRACE(link);
        const auto result = RunCapture({"--samples", "8", "-o", link}, out.Path(), Port());
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_TRUE(std::filesystem::is_symlink(Out(link)));
        EXPECT_EQ(FirstOf(ReadDump(Out(link)), 8), Scripted);
    }
    EXPECT_THAT(FilesIn(Out("files")), ElementsAre("new.txt", "old.txt"));
    EXPECT_THAT(FilesIn(out.Path()), ElementsAre("dangling.txt", "files", "link.txt"));
}

// /tmp's rule for links, protected_symlinks: in a sticky folder every user may write, a link
// is followed only when it is the user's or the folder owner's. Root (the victim here, whom
// the mode bits do not stop) stands up to the user nobody's links, checked before the port
// opens and again when the capture is written: a link put there during the sampling is
// refused just the same.
TEST_F(CaptureTargets, AnotherUsersLinkInAStickyFolderIsRefusedBeforeAndAfterTheSampling)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root";
    constexpr uid_t Nobody = 65534;
    std::filesystem::create_directory(Out("sticky"));
    ::chmod(Out("sticky").c_str(), 01777);
    WriteFile(Out("precious"), "precious\n");
    const auto plant = [&](const std::string& link) {
        std::filesystem::create_symlink(Out("precious"), Out(link));
        return ::lchown(Out(link).c_str(), Nobody, Nobody) == 0;
    };
    const std::string refusal = " is another user's link in a sticky folder\n";

    ASSERT_TRUE(plant("sticky/before.txt"));
    auto result = RunCapture({"--samples", "3", "-o", "sticky/before.txt"}, out.Path(), Port());
    EXPECT_EQ(result.ExitCode, 3) << result.Errors;
    EXPECT_EQ(result.Errors, "vantrel-capture: cannot write sticky/before.txt: sticky/before.txt" + refusal);
    EXPECT_FALSE(std::filesystem::exists(Log())) << "the port was opened";

    // Ended by Ctrl-C once the link is there, which writes what was sampled.
    TCaptureProcess capture({"--samples", "65535", "--interval", "1000", "-o", "sticky/during.txt"}, out.Path(),
                            Port());
    ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 1000; })) << "no sampling: " << capture.Errors();
    ASSERT_TRUE(plant("sticky/during.txt"));
    capture.Interrupt();
    result = capture.Wait();
    EXPECT_EQ(result.ExitCode, 3) << result.Errors;
    EXPECT_THAT(result.Errors,
                HasSubstr("vantrel-capture: cannot write sticky/during.txt: sticky/during.txt" + refusal));

    EXPECT_EQ(Contents(Out("precious")), "precious\n");
    EXPECT_THAT(FilesIn(Out("sticky")), ElementsAre("before.txt", "during.txt"));
}

// SIGKILL at any moment of a capture that replaces a file: the file is the old one or the
// whole new one, and nothing is left beside it that the next write into the folder does not
// remove. A format written unnamed can leave only its private name, for the moment between
// the link that gives the complete file that name and the rename over the target; sr, which
// libzip writes in a private folder, may leave that folder. The kills fall anywhere from the
// start to a little past a whole run's time; the count of kills that left something is
// printed.
TEST_F(CaptureTargets, AKillAtAnyMomentLeavesTheOldFileOrTheWholeNewOneAndNothingBeside)
{
    constexpr int Kills = 40;
    // Whole: a dump always has one size; a VCD (whose timescale follows the measured rate)
    // ends with its end time's line; an archive ends with its end record.
    const auto sameSize = [](const std::string& file, const std::string& whole) { return file.size() == whole.size(); };
    const auto wholeVcd = [](const std::string& file, const std::string&) {
        const auto lastLine = file.rfind('\n', file.size() >= 2 ? file.size() - 2 : 0);
        return file.ends_with('\n') && lastLine != std::string::npos && file[lastLine + 1] == '#';
    };
    const auto wholeArchive = [](const std::string& file, const std::string&) {
        return file.size() >= 22 && file.compare(file.size() - 22, 4, "PK\x05\x06") == 0;
    };
    const struct {
        const char* name;
        bool mayLeaveItsFolder;
        std::function<bool(const std::string&, const std::string&)> whole;
    } formats[] = {{"dump", false, sameSize}, {"vcd", false, wholeVcd}, {"sr", true, wholeArchive}};
    std::mt19937 random(std::random_device{}());
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        const std::string target = std::string("capture.") + format.name;
        const std::vector<std::string> arguments = {"--samples", "20000",     "--interval", "0",
                                                    "--format",  format.name, "-o",         target};
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(RunCapture(arguments, out.Path(), Port()).ExitCode, 0);
        const auto runTime = std::chrono::steady_clock::now() - started;
        const std::string whole = Contents(Out(target));
        int leftovers = 0;
        for (int kill = 0; kill < Kills; ++kill) {
            WriteFile(Out(target), "the old file\n");
            TCaptureProcess capture(arguments, out.Path(), Port());
            std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(runTime) *
                                        std::uniform_real_distribution<>(0.0, 1.2)(random));
            capture.Send(SIGKILL);
            capture.Wait();
            const std::string now = Contents(Out(target));
            EXPECT_TRUE(now == "the old file\n" || format.whole(now, whole)) << "cut short: " << now.size();
            bool left = false;
            for (const std::string& name : FilesIn(out.Path())) {
                if (name == target)
                    continue;
                left = true;
                EXPECT_TRUE(name.starts_with(".vantrel-write-") &&
                            (format.mayLeaveItsFolder || std::filesystem::is_regular_file(Out(name))))
                    << name;
            }
            leftovers += left ? 1 : 0;
        }
        std::printf("%s: %d kills, %d left something until the next write\n", format.name, Kills, leftovers);
        ASSERT_EQ(RunCapture(arguments, out.Path(), Port()).ExitCode, 0);
        EXPECT_THAT(FilesIn(out.Path()), ElementsAre(target)) << "the next write removes what a killed one left";
        std::filesystem::remove(Out(target));
    }
}

TEST_F(CaptureTargets, DashIsStandardOutputAndNoFileIsMade)
{
    // TMPDIR points to a folder of the test's own, so a temporary file left behind can be seen and
    // is not mixed with those of other programs.
    TScratchDir temporary;
    for (const char* format : {"dump", "sr"}) {
        SCOPED_TRACE(format);
        const auto result = RunCapture({"--samples", "8", "--format", format, "-o", "-"}, out.Path(),
                                       {{"VANTREL_SIM_STATUS", port.File("status.txt")}, {"TMPDIR", temporary.Path()}});
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        if (std::string(format) == "dump") {
            WriteFile(port.File("stdout.txt"), result.Output);
            EXPECT_EQ(FirstOf(ReadDump(port.File("stdout.txt")), 8), Scripted);
        } else {
            // Zip archives begin with these two letters.
            EXPECT_TRUE(result.Output.starts_with("PK")) << "a zip archive";
        }
        EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
        EXPECT_THAT(FilesIn(temporary.Path()), IsEmpty()) << "the private copy is gone";
    }
}

TEST_F(CaptureTargets, AReplacedFileKeepsItsModeAndOwnerAndANewOneFollowsTheUmask)
{
    WriteFile(Out("private.csv"), "old\n");
    ::chmod(Out("private.csv").c_str(), 0600);
    auto result = RunCapture({"--samples", "8", "-o", "private.csv", "--times", "times.txt"}, out.Path(), Port());
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    struct stat status {};
    ASSERT_EQ(::stat(Out("private.csv").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    result = RunCapture(AfterShell("umask 027", {"--samples", "8", "-o", "new.csv", "--times", "new.txt"}), out.Path(),
                        Port(), Shell);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    for (const char* file : {"new.csv", "new.txt"}) {
        ASSERT_EQ(::stat(Out(file).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u) << file;
    }

    if (::geteuid() == 0) {
        constexpr uid_t Nobody = 65534;
        WriteFile(Out("theirs.csv"), "old\n");
        ASSERT_EQ(::chown(Out("theirs.csv").c_str(), Nobody, Nobody), 0);
        ::chmod(Out("theirs.csv").c_str(), 0640);
        result = RunCapture({"--samples", "8", "-o", "theirs.csv"}, out.Path(), Port());
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        ASSERT_EQ(::stat(Out("theirs.csv").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, Nobody);
        EXPECT_EQ(status.st_gid, Nobody);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
    }
}

// A file the user may not write (mode 0444) is kept, though its folder would let a rename
// replace it, unless --force: the capture's file and its times alike, and a recording's.
// The user is not root here, or root gives itself up to the user nobody, as mode bits do
// not stop root.
TEST_F(CaptureTargets, AFileTheUserMayNotWriteIsKeptUnlessForced)
{
    const bool root = ::geteuid() == 0;
    const auto asUser = [&](std::vector<std::string> arguments) {
        if (!root)
            return RunCapture(arguments, out.Path(), Port());
        auto asNobody = AsNobody;
        asNobody.insert(asNobody.end(), arguments.begin(), arguments.end());
        return RunCapture(asNobody, out.Path(), Port(), "/usr/bin/setpriv");
    };
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* kept;
    } cases[] = {
        {"the capture", {"--samples", "8", "-o", "keep.csv"}, "keep.csv"},
        {"its times", {"--samples", "8", "-o", "new.csv", "--times", "keep.txt"}, "keep.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Out(c.kept), "keep\n");
        ::chmod(Out(c.kept).c_str(), 0444);
        TCaptureResult result = asUser(c.arguments);
        EXPECT_EQ(result.ExitCode, 3) << result.Errors;
        EXPECT_EQ(result.Errors, std::string("vantrel-capture: cannot write ") + c.kept + ": Permission denied\n");
        EXPECT_FALSE(std::filesystem::exists(Log())) << "the port was opened";
        EXPECT_EQ(Contents(Out(c.kept)), "keep\n");

        auto forced = c.arguments;
        forced.push_back("--force");
        result = asUser(forced);
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_NE(Contents(Out(c.kept)), "keep\n");
        struct stat status {};
        ASSERT_EQ(::stat(Out(c.kept).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0444u) << "the replaced file's mode";
        std::filesystem::remove(Out(c.kept));
        std::filesystem::remove(Out("new.csv"));
        std::filesystem::remove(Log());
    }

    // A recording refuses any existing file; --force writes a new one in the place of one
    // the user may not write.
    WriteFile(Out("keep.bin"), "keep\n");
    ::chmod(Out("keep.bin").c_str(), 0444);
    const std::vector<std::string> recording = {"--time", "50", "--interval", "100",    "--format",
                                                "binary", "-o", "keep.bin",   "--force"};
    const TCaptureResult recorded = asUser(recording);
    EXPECT_EQ(recorded.ExitCode, 0) << recorded.Errors;
    EXPECT_NE(Contents(Out("keep.bin")), "keep\n");
    EXPECT_GT(Contents(Out("keep.bin")).size(), 1u);

    // Root keeps the kernel's override: it may write any file.
    if (root) {
        WriteFile(Out("root.csv"), "keep\n");
        ::chmod(Out("root.csv").c_str(), 0444);
        const TCaptureResult result = RunCapture({"--samples", "8", "-o", "root.csv"}, out.Path(), Port());
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_NE(Contents(Out("root.csv")), "keep\n");
    }
}

// An extension in capitals names the format as in small letters.
TEST_F(CaptureTargets, TheExtensionNamesTheFormatInAnyCase)
{
    const struct {
        const char* file;
        std::string start;
    } cases[] = {
        {"CAP.VCD", "$"}, {"Cap.Sr", "PK"}, {"CAP.CSV", ";"}, {"CAP.TXT", "bajt "}, {"CAP.BIN", "\x01\x02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TCaptureResult result =
            RunCapture({"--samples", "8", "--interval", "1000", "-o", c.file}, out.Path(), Port());
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_TRUE(Contents(Out(c.file)).starts_with(c.start)) << Contents(Out(c.file)).substr(0, 40);
    }
}

// `vantrel-capture ... 2>&1 >/dev/null | true` and a terminal program that stopped reading.
TEST_F(CaptureTargets, AStandardErrorThatCannotTakeTheMessagesNeverCostsTheCapture)
{
    for (const bool readerGone : {true, false}) {
        SCOPED_TRACE(readerGone ? "a pipe without a reader" : "a full pipe nobody reads");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        if (readerGone) {
            ::close(ends[0]);
            ends[0] = -1;
        } else {
            ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
            const std::string block(4096, 'x');
            while (::write(ends[1], block.data(), block.size()) > 0) {
            }
            ::fcntl(ends[1], F_SETFL, 0);  // the capture meets a full pipe that would block it
        }
        const auto result = TCaptureProcess({"--samples", "8", "-o", "capture.txt", "--times", "times.txt"}, out.Path(),
                                            Port(), DemoCapture, "", ends[1])
                                .Wait(std::chrono::seconds(60));
        ::close(ends[1]);
        if (ends[0] >= 0)
            ::close(ends[0]);
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(FirstOf(ReadDump(Out("capture.txt")), 8), Scripted);
        EXPECT_EQ(ReadTimes(Out("times.txt")).size(), 8u);
        std::filesystem::remove(Out("capture.txt"));
        std::filesystem::remove(Out("times.txt"));
    }
}

TEST_F(CaptureTargets, ARemovedCurrentFolderIsExitCode3WithItsReason)
{
    // The shell removes the folder it stands in, and the capture inherits it as its current
    // folder. Linux refuses to create a file there with "No such file or directory".
    const auto result = RunCapture(AfterShell("mkdir gone && cd gone && rmdir ../gone",
                                              {"--samples", "8", "-o", "out.csv", "--times", "times.txt"}),
                                   out.Path(), Port(), Shell);
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_EQ(result.Errors, "vantrel-capture: cannot write out.csv: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(Log()));
}

// A file size limit stops the dump's writer part-way.
TEST_F(CaptureTargets, ADumpThatCannotBeWrittenGivesTheSystemsWordsThePathAndTheCode)
{
    WriteFile(Out("capture.txt"), "the capture of yesterday\n");
    const auto result =
        RunCapture(AfterShell("ulimit -f 100", {"--samples", "8", "-o", "capture.txt"}), out.Path(), Port(), Shell);
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_THAT(result.Errors,
                HasSubstr("vantrel-capture: cannot write capture.txt: File too large (I/O error 1027)\n"));
    EXPECT_EQ(Contents(Out("capture.txt")), "the capture of yesterday\n");
    EXPECT_THAT(FilesIn(out.Path()), ElementsAre("capture.txt"));
}

TEST_F(CaptureTargets, NotEnoughMemoryIsExitCode5AndWritesNothing)
{
    if (Sanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
    // 10^8 samples need half a gigabyte: a quarter fits.
    const auto result = RunCapture(AfterShell("ulimit -v 250000", {"--samples", "100000000", "-o", "capture.sr"}),
                                   out.Path(), Port(), Shell);
    EXPECT_EQ(result.ExitCode, 5) << result.Errors;
    // At 5 bytes a sample, 100000000 samples take about 488281 KiB, against a limit of 250000 KiB.
    EXPECT_THAT(result.Errors, HasSubstr("vantrel-capture: not enough memory for 100000000 samples"));
    EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
}

// The least address space (in KiB, as ulimit -v takes it) in which `arguments` capture and
// write, found by halving.
long long LeastAddressSpaceKiB(const std::vector<std::string>& arguments, const std::string& directory,
                               const std::map<std::string, std::string>& environment)
{
    long long fails = 16LL * 1024;
    long long works = 4LL * 1024 * 1024;
    while (works - fails > 1024) {
        const long long middle = (works + fails) / 2;
        const auto result =
            RunCapture(AfterShell("ulimit -v " + std::to_string(middle), arguments), directory, environment, Shell);
        (result.ExitCode == 0 ? works : fails) = middle;
        for (const auto& file : FilesIn(directory))
            std::filesystem::remove(directory + "/" + file);
    }
    return works;
}

// Memory for the samples but not for what the writer will need: found before sampling.
TEST_F(CaptureTargets, MemoryForTheSamplesButNotForTheirWritingIsExitCode5BeforeSampling)
{
    if (Sanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
    // One sample's least room holds the writer's reserve and, after it, the sampling thread's
    // stack (the system's default, 8 MiB): room for the samples and half the reserve is that
    // less half the reserve and the stack, so that the reserve, not the stack, runs out.
    const long long one = LeastAddressSpaceKiB({"--samples", "1", "-o", "capture.vcd"}, out.Path(), Port());
    constexpr long long Samples = 10'000'000;
    constexpr long long StackKiB = 8LL * 1024;
    const long long buffers = Samples * 8 / 1024;  // a sample and its time
    const long long writer = static_cast<long long>(WritingMemoryNeed / 1024);
    const long long limit = one + buffers - writer / 2 - StackKiB;
    std::filesystem::remove(Log());
    const auto result = RunCapture(
        AfterShell("ulimit -v " + std::to_string(limit), {"--samples", std::to_string(Samples), "-o", "capture.vcd"}),
        out.Path(), Port(), Shell);
    EXPECT_EQ(result.ExitCode, 5) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("vantrel-capture: not enough memory for 10000000 samples, their times (8 "
                                         "bytes a sample) and their writing as vcd\n"));
    EXPECT_TRUE(ReadPortLog(Log()).Reads.empty()) << "sampled";
    EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
}

// The runs of one value in a stream of bytes, in order, and the length of each.
struct TRuns {
    std::vector<std::uint8_t> Values;
    std::vector<std::uint64_t> Lengths;
    std::uint64_t Total = 0;
};

TRuns RunsIn(std::FILE* stream)
{
    TRuns runs;
    std::vector<unsigned char> piece(1 << 20);
    for (std::size_t got; (got = std::fread(piece.data(), 1, piece.size(), stream)) > 0;) {
        for (std::size_t i = 0; i < got; ++i) {
            if (runs.Values.empty() || runs.Values.back() != piece[i]) {
                runs.Values.push_back(piece[i]);
                runs.Lengths.push_back(0);
            }
            ++runs.Lengths.back();
        }
        runs.Total += got;
    }
    return runs;
}

// The reads' values in order on a 1 GHz grid, each held until the next read's time 200 ms later.
void ExpectEachReadHeld(const TRuns& runs, const std::vector<std::uint8_t>& values)
{
    EXPECT_EQ(runs.Values, values);
    for (std::size_t i = 0; i + 1 < runs.Lengths.size(); ++i)
        EXPECT_GE(runs.Lengths[i], 190'000'000u) << "read " << i;
}

// The grid's length that the summary gives.
std::uint64_t GridCountSaid(const TCaptureResult& result)
{
    const std::string said = "On a grid of 1000000000 Hz: ";
    const std::size_t at = result.Errors.find(said);
    EXPECT_NE(at, std::string::npos) << result.Errors;
    return at == std::string::npos ? 0 : std::stoull(result.Errors.substr(at + said.size()));
}

// A grid far larger than the address space is written as it is made: 16 reads 200 ms apart
// on a 1 GHz grid are three gigabytes of binary under a limit of three.
TEST_F(CaptureTargets, AGridLargerThanTheAddressSpaceIsWrittenAsItIsMade)
{
    if (Sanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
    const auto result = RunCapture(AfterShell("ulimit -v 3000000", {"--samples", "16", "--interval", "200000",
                                                                    "--resample", "1000000000", "-o", "grid.bin"}),
                                   out.Path(), Port(), Shell);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    const std::uint64_t count = GridCountSaid(result);
    EXPECT_EQ(std::filesystem::file_size(Out("grid.bin")), count);
    EXPECT_GT(count, 2'900'000'000u);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(Out("grid.bin").c_str(), "rb"), std::fclose);
    ASSERT_NE(file, nullptr);
    ExpectEachReadHeld(RunsIn(file.get()), Scripted);
}

// The session file, whose writer libzip pulls its data from, too: 21 reads 200 ms apart on a
// 1 GHz grid are four gigabytes of samples under a limit of three, which sigrok-cli reads
// back whole, each read's status lines held until the next read's time.
TEST_F(CaptureTargets, AGridLargerThanTheAddressSpaceIsWrittenAsASessionFileAsItIsMade)
{
    if (Sanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
    constexpr int Reads = 21;
    std::string script;
    std::vector<std::uint8_t> lines;  // as sigrok-cli gives them: the status lines in bits 0 to 4
    for (int i = 1; i <= Reads; ++i) {
        script += std::to_string(i << 3) + " ";
        lines.push_back(static_cast<std::uint8_t>(i));
    }
    WriteFile(port.File("status.txt"), script);
    const auto result =
        RunCapture(AfterShell("ulimit -v 3000000", {"--samples", std::to_string(Reads), "--interval", "200000",
                                                    "--resample", "1000000000", "-o", "grid.sr"}),
                   out.Path(), Port(), Shell);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    const std::uint64_t count = GridCountSaid(result);
    EXPECT_GT(count, 3'900'000'000u);
    const std::string command = "sigrok-cli -i '" + Out("grid.sr") + "' -O binary";
    std::FILE* read = ::popen(command.c_str(), "r");
    ASSERT_NE(read, nullptr);
    const TRuns runs = RunsIn(read);
    EXPECT_EQ(::pclose(read), 0) << "sigrok-cli failed";
    EXPECT_EQ(runs.Total, count);
    ExpectEachReadHeld(runs, lines);
}

TEST_F(CaptureTargets, ASamplingThreadThatCannotStartIsExitCode5WithItsReason)
{
    if (Sanitized)
        GTEST_SKIP() << "a preloaded library goes before the sanitizer's runtime";
    auto environment = Port();
    // Set in the capture's environment only, so the test's own threads still start.
    environment["LD_PRELOAD"] = FAILING_THREAD_CREATION;
    const auto result = RunCapture({"--samples", "8", "-o", "capture.sr"}, out.Path(), environment);
    EXPECT_EQ(result.ExitCode, 5) << result.Errors;
    // The system's words for EAGAIN, the error pthread_create gives when resources for another
    // thread are lacking.
    EXPECT_EQ(result.Errors, "vantrel-capture: cannot start the sampling thread: Resource temporarily unavailable\n");
    EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
}

}  // namespace
