// SPDX-License-Identifier: GPL-3.0-or-later
// How a dump fails against the real file system: the code and text of the error it
// raises, what is left in the file, that no descriptor stays open, and that the next dump
// succeeds. Cases that change the process itself (its user, its limits, its current
// directory) run the dump in a forked child, which reports back through a pipe.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>

#include "runtime/Exceptions.h"
#include "tests/dump/DumpTestSupport.h"

namespace {

// What a dump came to.
struct DumpOutcome {
    bool raised = false;
    int code = 0;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const DumpOutcome& outcome)
{
    if (!outcome.raised)
        return out << "no error";
    return out << "EInOutError " << outcome.code << " \"" << outcome.message << "\"";
}

template <typename Action>
DumpOutcome Catching(Action action)
{
    try {
        action();
    } catch (const EInOutError& error) {
        return {true, error.ErrorCode, error.what()};
    }
    return {};
}

DumpOutcome DumpCatching()
{
    return Catching(DumpBuffer);
}

// What a dump in a child process came to, with the child's open descriptors counted
// just before and just after it.
struct ChildDump {
    enum Result { Reported, NotArranged, Lost } result = Lost;
    DumpOutcome outcome;
    int descriptorsBefore = -1;
    int descriptorsAfter = -1;
};

// Entries of /proc/self/fd read through a stream opened beforehand, so that the count
// needs no descriptor of its own and works under a limit of none.
int CountDescriptors(DIR* fds)
{
    ::rewinddir(fds);
    int count = 0;
    while (const dirent* entry = ::readdir(fds))
        count += entry->d_name[0] != '.';
    return count;
}

// Forks a child that runs `arrange` (which returns false when the case cannot be set up
// there), then the dump, reports through a pipe and ends with _exit.
template <typename Arrange>
ChildDump DumpInChild(Arrange arrange)
{
    struct Report {
        ChildDump::Result result;
        bool raised;
        int code;
        int before;
        int after;
        char message[128];
    };
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        Report report{};
        DIR* fds = ::opendir("/proc/self/fd");
        if (fds == nullptr || !arrange()) {
            report.result = ChildDump::NotArranged;
        } else {
            report.result = ChildDump::Reported;
            report.before = CountDescriptors(fds);
            const DumpOutcome outcome = DumpCatching();
            report.after = CountDescriptors(fds);
            report.raised = outcome.raised;
            report.code = outcome.code;
            std::strncpy(report.message, outcome.message.c_str(), sizeof report.message - 1);
        }
        const bool sent = ::write(channel[1], &report, sizeof report) == sizeof report;
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    Report report{};
    std::size_t received = 0;
    ssize_t n = 0;
    while (received < sizeof report &&
           (n = ::read(channel[0], reinterpret_cast<char*>(&report) + received, sizeof report - received)) > 0)
        received += static_cast<std::size_t>(n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (child < 0 || received != sizeof report || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {report.result, {report.raised, report.code, report.message}, report.before, report.after};
}

class DumpFailure : public DumpInTempDirectory {
protected:
    void SetUp() override
    {
        DumpInTempDirectory::SetUp();
        for (std::size_t i = 0; i < MaxSampleCount; ++i)
            SampleBuffer[i] = static_cast<std::uint8_t>(i * 13);
    }

    // The error must carry the code and the operator's text, which the error box shows
    // with its full stop.
    static void ExpectError(const DumpOutcome& outcome, int code, const std::string& text)
    {
        EXPECT_TRUE(outcome.raised) << outcome;
        EXPECT_EQ(outcome.code, code) << outcome;
        EXPECT_EQ(outcome.message, text);
        EXPECT_EQ(WithFullStop(outcome.message), text + ".");
    }

    static void ExpectReportedError(const ChildDump& child, int code, const std::string& text)
    {
        ASSERT_EQ(child.result, ChildDump::Reported);
        ExpectError(child.outcome, code, text);
        EXPECT_EQ(child.descriptorsAfter, child.descriptorsBefore) << "a descriptor was left open";
    }
};

const std::string EarlierFile = "an earlier dump\r\n";

struct OpeningCase {
    const char* what;
    bool (*prepare)();  // in the test's directory, before the child starts
    bool (*arrange)();  // in the child, before its dump
    int code;
    const char* text;
};

bool Nothing()
{
    return true;
}

TEST_F(DumpFailure, AFileThatCannotBeOpenedGivesItsCodeAndText)
{
    const OpeningCase cases[] = {
        {"a directory of that name", [] { return ::mkdir(DumpFileName, 0755) == 0; }, Nothing, IoAccessDenied,
         "File access denied"},
        {"the name links to itself", [] { return ::symlink(DumpFileName, DumpFileName) == 0; }, Nothing,
         IoInvalidFilename, "Invalid filename"},
        {"a FIFO of that name that nobody reads", [] { return ::mkfifo(DumpFileName, 0644) == 0; }, Nothing,
         IoOtherErrnoBase + ENXIO, "I/O error 1006"},
        {"the current directory has been removed", Nothing,
         [] { return ::mkdir("gone", 0755) == 0 && ::chdir("gone") == 0 && ::rmdir("../gone") == 0; }, IoFileNotFound,
         "File not found"},
        {"no descriptor is free", Nothing,
         [] {
             // UndefinedBehaviorSanitizer checks an object's dynamic type through a pipe
             // it opens, unless it has seen the type before: show it the error first.
             Catching([] { throw EInOutError(IoTooManyOpenFiles, ""); });
             const rlimit none{0, 0};
             return ::setrlimit(RLIMIT_NOFILE, &none) == 0;
         },
         IoTooManyOpenFiles, "Too many open files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(DumpFileName);
        ASSERT_TRUE(c.prepare());
        ExpectReportedError(DumpInChild(c.arrange), c.code, c.text);
    }
}

TEST_F(DumpFailure, AFullDiskGivesIoError112)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available here";
    ASSERT_EQ(::symlink("/dev/full", DumpFileName), 0);
    ExpectReportedError(DumpInChild(Nothing), IoNoSpace, "I/O error 112");
}

// Mode bits do not stop root, so as root the child gives itself up to the user "nobody".
TEST_F(DumpFailure, AReadOnlyFileGivesFileAccessDeniedAndIsNotWritten)
{
    WriteDumpFile(EarlierFile);
    ASSERT_EQ(::chmod(DumpFileName, 0444), 0);
    ASSERT_EQ(::chmod(Directory().c_str(), 0755), 0);  // so that "nobody" can find the file
    const bool asRoot = ::geteuid() == 0;

    const ChildDump child = DumpInChild([asRoot] {
        constexpr uid_t Nobody = 65534;
        if (asRoot && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            return false;
        const int fd = ::open(DumpFileName, O_WRONLY);  // without O_TRUNC: changes nothing
        if (fd >= 0)
            ::close(fd);
        return fd < 0;
    });

    if (child.result == ChildDump::NotArranged) {
        ASSERT_FALSE(asRoot) << "root could not give itself up to the user nobody";
        GTEST_SKIP() << "this user may write a read-only file";
    }
    ExpectReportedError(child, IoAccessDenied, "File access denied");
    EXPECT_EQ(ReadDumpFile(), EarlierFile);
}

// Another process that holds a lock on the dump file until it is let go.
class LockHolder {
public:
    explicit LockHolder(int operation)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(DumpFileName, O_WRONLY);
            if (fd < 0 || ::flock(fd, operation | LOCK_NB) != 0 || ::write(ready[1], "L", 1) != 1)
                ::_exit(1);
            char ignored;
            while (::read(release[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char signal = 0;
        holding_ = pid_ > 0 && ::read(ready[0], &signal, 1) == 1;
        ::close(ready[0]);
        release_ = release[1];
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Holding() const { return holding_; }

    // Lets the lock go and waits until the holder has ended.
    void Release()
    {
        if (release_ >= 0)
            ::close(release_);
        release_ = -1;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

TEST_F(DumpFailure, ALockHeldByAnotherProcessGivesIoError32AndTheFileStaysAsItWas)
{
    const std::pair<const char*, int> locks[] = {{"an exclusive lock", LOCK_EX}, {"a shared lock", LOCK_SH}};
    for (const auto& [what, operation] : locks) {
        SCOPED_TRACE(what);
        WriteDumpFile(EarlierFile);
        LockHolder holder(operation);
        ASSERT_TRUE(holder.Holding());
        const int descriptors = OpenDescriptorCount();

        ExpectError(DumpCatching(), IoSharingViolation, "I/O error 32");
        EXPECT_EQ(ReadDumpFile(), EarlierFile);
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor was left open";

        holder.Release();
        EXPECT_FALSE(DumpCatching().raised);
        EXPECT_EQ(ReadDumpFile(), ExpectedDump(SampleBuffer));
    }
}

bool SignalIn(int signal, const sigset_t& set)
{
    return ::sigismember(&set, signal) == 1;
}

// The reader of a FIFO named like the dump file takes the first bytes and goes away while
// the dump still writes: the dump fails like any other write, and the program goes on.
TEST_F(DumpFailure, AFifoWhoseReaderGoesAwayFailsTheDumpAndLeavesNoSignalBehind)
{
    ASSERT_EQ(::mkfifo(DumpFileName, 0644), 0);
    // Open before the fork, so that the dump's open finds a reader; the child's is the only one left.
    const int reader = ::open(DumpFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const pid_t child = ::fork();
    if (child == 0) {
        pollfd readable{reader, POLLIN, 0};
        char first[1000];
        const bool took = ::poll(&readable, 1, 30000) == 1 && ::read(reader, first, sizeof first) > 0;
        ::_exit(took ? 0 : 1);
    }
    ::close(reader);
    const int descriptors = OpenDescriptorCount();

    ExpectError(DumpCatching(), IoOtherErrnoBase + EPIPE, "I/O error 1032");
    static_assert(EPIPE == 32);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader took the first bytes";
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor was left open";

    sigset_t blocked, pending;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_FALSE(SignalIn(SIGPIPE, blocked)) << "SIGPIPE is held only while the dump writes";
    EXPECT_FALSE(SignalIn(SIGPIPE, pending));

    ASSERT_EQ(::unlink(DumpFileName), 0);
    EXPECT_FALSE(DumpCatching().raised) << "the next dump succeeds";
}

// The file is written in 128-byte pieces: a size limit inside a piece makes the system
// take that piece only in part, while a limit at a piece's end lets it through whole and
// refuses the next write outright.
TEST_F(DumpFailure, AFailurePartWayKeepsTheLinesWrittenAndTheNextDumpReplacesTheFile)
{
    const struct {
        const char* what;
        rlim_t limit;
        int code;
        const char* text;
    } cases[] = {
        {"a limit inside a piece", 1000, IoDiskFull, "Disk full"},
        {"a limit at the end of a piece", rlim_t{8} * 128, IoOtherErrnoBase + EFBIG, "I/O error 1027"},
    };
    static_assert(EFBIG == 27);
    const std::string expected = ExpectedDump(SampleBuffer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteDumpFile(EarlierFile);
        const rlim_t limit = c.limit;
        const ChildDump child = DumpInChild([limit] {
            const rlimit fileSize{limit, limit};
            return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &fileSize) == 0;
        });

        ExpectReportedError(child, c.code, c.text);
        EXPECT_EQ(ReadDumpFile(), expected.substr(0, limit));

        DumpBuffer();
        EXPECT_EQ(ReadDumpFile(), expected);
    }
}

TEST(IoErrorCodes, EachErrnoMapsToTheCodeOfItsText)
{
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {ELOOP, 3},    {EMFILE, 4},
        {ENFILE, 4},   {EACCES, 5},   {EPERM, 5},        {EROFS, 5},    {EISDIR, 5},
        {ENOSPC, 112}, {EDQUOT, 112}, {EIO, 1005},       {EFBIG, 1027}, {EINVAL, 1022},
    };
    for (const auto& [errnoValue, code] : cases)
        EXPECT_EQ(IoErrorCode(errnoValue), code) << std::strerror(errnoValue);
}

// An errno without a text of its own must not read as one that has one (EIO is 5 on
// Linux, the code of "File access denied").
TEST(IoErrorCodes, AnyOtherErrnoGetsAPlainIoErrorThatNoNamedCodeShares)
{
    const int mapped[] = {ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP,  EMFILE, ENFILE,
                          EACCES, EPERM,   EROFS,        EISDIR, ENOSPC, EDQUOT};
    const int named[] = {2, 3, 4, 5, 100, 101, 106, 32, 112};
    for (int e = 1; e < 134; ++e) {
        if (std::find(std::begin(mapped), std::end(mapped), e) != std::end(mapped))
            continue;
        const int code = IoErrorCode(e);
        EXPECT_EQ(std::find(std::begin(named), std::end(named), code), std::end(named))
            << std::strerror(e) << " reads as code " << code;
        EXPECT_EQ(IoErrorText(code), "I/O error " + std::to_string(code)) << std::strerror(e);
    }
}

TEST(IoErrorTexts, EachCodeHasTheOperatorsTextAndTheBoxAddsAFullStop)
{
    const struct {
        int code;
        const char* text;
        const char* shown;
    } cases[] = {
        {2, "File not found", "File not found."},
        {3, "Invalid filename", "Invalid filename."},
        {4, "Too many open files", "Too many open files."},
        {5, "File access denied", "File access denied."},
        {100, "Read beyond end of file", "Read beyond end of file."},
        {101, "Disk full", "Disk full."},
        {106, "Invalid numeric input", "Invalid numeric input."},
        {32, "I/O error 32", "I/O error 32."},
        {112, "I/O error 112", "I/O error 112."},
        {1005, "I/O error 1005", "I/O error 1005."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IoErrorText(c.code), c.text);
        EXPECT_EQ(WithFullStop(IoErrorText(c.code)), c.shown);
    }
}

}  // namespace
