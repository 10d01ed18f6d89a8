// SPDX-License-Identifier: GPL-3.0-or-later
// The real library's own lock of a port's base, in a scratch folder standing for /run/lock:
// one holder, named to the refused as what it calls itself; a killed holder frees it;
// another user's lock file is used as it is; a symbolic link in its place is never followed,
// and a FIFO, a folder or a device there is refused at once, naming its kind and owner.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "portio/real/PortLock.h"
#include "tests/portio/PortTestSupport.h"

namespace {

using testing::HasSubstr;

class PortLock : public testing::Test {
protected:
    void SetUp() override { chmod(folder.Path().c_str(), 01777); }

    // A child that takes the lock of 0x378, says so through a pipe and sleeps until killed.
    pid_t StartHolder()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t child = fork();
        if (child == 0) {
            // Any program may call itself anything: the refusal says it is only a name.
            prctl(PR_SET_NAME, "vantrel-capture");
            std::string refusal;
            const int lock = LockPortBase(0x378, refusal, folder.Path().c_str());
            (void)!write(ready[1], lock >= 0 ? "L" : "-", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char said = 0;
        const bool locked = read(ready[0], &said, 1) == 1 && said == 'L';
        close(ready[0]);
        return locked ? child : -1;
    }

    static void Kill(pid_t child)
    {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }

    TScratchDir folder;
};

TEST_F(PortLock, ASecondHolderIsRefusedNamingTheFirstAndAKilledHolderFreesIt)
{
    const pid_t holder = StartHolder();
    ASSERT_GT(holder, 0);
    std::string refusal;
    EXPECT_EQ(LockPortBase(0x378, refusal, folder.Path().c_str()), -1);
    EXPECT_EQ(refusal, "in use (held by a program calling itself vantrel-capture, pid " + std::to_string(holder) + ")");
    std::string other;
    const int otherBase = LockPortBase(0x278, other, folder.Path().c_str());
    EXPECT_GE(otherBase, 3) << other;  // one lock a base, above the standard descriptors
    UnlockPortBase(otherBase);

    Kill(holder);
    const int lock = LockPortBase(0x378, refusal, folder.Path().c_str());
    EXPECT_GE(lock, 3) << refusal;
    EXPECT_EQ(fcntl(lock, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    UnlockPortBase(lock);
}

TEST_F(PortLock, TheFileIsMadeReadableByAllAndAnotherUsersFileIsLockedAsItIs)
{
    std::string refusal;
    const int lock = LockPortBase(0x3BC, refusal, folder.Path().c_str());
    ASSERT_GE(lock, 0) << refusal;
    UnlockPortBase(lock);
    const std::string file = PortLockFile(0x3BC, folder.Path().c_str());
    EXPECT_EQ(file, folder.File("vantrel-port-0x3BC"));
    struct stat made {};
    ASSERT_EQ(stat(file.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0644u);

    // Made by another user, read-only to the rest: opened without O_CREAT, which the kernel's
    // protected_regular refuses on such a file in a sticky folder, and locked read-only.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving the lock file to another user needs root";
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    const int again = LockPortBase(0x3BC, refusal, folder.Path().c_str());
    EXPECT_GE(again, 0) << refusal;
    UnlockPortBase(again);
}

TEST_F(PortLock, ASymbolicLinkInThePlaceOfTheFileIsNotFollowed)
{
    const std::string target = folder.File("elsewhere");
    WriteFile(target, "");
    std::filesystem::create_symlink(target, PortLockFile(0x378, folder.Path().c_str()));
    std::string refusal;
    EXPECT_EQ(LockPortBase(0x378, refusal, folder.Path().c_str()), -1);
    EXPECT_THAT(refusal, HasSubstr("cannot open the lock " + PortLockFile(0x378, folder.Path().c_str())));
}

// Locks 0x378 in a child, so that an open that hangs fails the test instead of holding it:
// the refusal, or "hung" when the child took more than ten seconds.
std::string RefusalInChild(const std::string& folder)
{
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        std::string refusal;
        const int lock = LockPortBase(0x378, refusal, folder.c_str());
        (void)!write(said[1], lock >= 0 ? "locked" : refusal.c_str(), lock >= 0 ? 6 : refusal.size());
        _exit(0);
    }
    close(said[1]);
    std::string refusal = "hung";
    pollfd waiting{said[0], POLLIN, 0};
    if (poll(&waiting, 1, 10'000) == 1) {
        refusal.clear();
        char piece[256];
        for (ssize_t n; (n = read(said[0], piece, sizeof piece)) > 0;)
            refusal.append(piece, static_cast<std::size_t>(n));
    }
    close(said[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return refusal;
}

// Anyone may make a FIFO or a folder in /run/lock: the lock is then refused at once, saying
// what is there and whose it is, where an open that waited would hang every later program.
TEST_F(PortLock, SomethingElseThanAFileAtTheLocksNameIsRefusedAtOnceNamingItsKindAndOwner)
{
    const std::string file = PortLockFile(0x378, folder.Path().c_str());
    const bool root = geteuid() == 0;
    const uid_t owner = root ? 65534 : geteuid();
    const std::string ownerName =
        root ? "nobody (uid 65534)" : std::string(getpwuid(owner)->pw_name) + " (uid " + std::to_string(owner) + ")";
    const struct {
        const char* what;
        int (*make)(const char*);
    } cases[] = {
        {"a FIFO", [](const char* path) { return mkfifo(path, 0644); }},
        {"a folder", [](const char* path) { return mkdir(path, 0755); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(file.c_str()), 0);
        if (root) {
            ASSERT_EQ(lchown(file.c_str(), owner, owner), 0);  // another user's, as an attacker's would be
        }
        EXPECT_EQ(RefusalInChild(folder.Path()),
                  "cannot use the lock " + file + ": " + c.what + " of " + ownerName + ", not a regular file");
        std::filesystem::remove(file);
    }
}

}  // namespace
