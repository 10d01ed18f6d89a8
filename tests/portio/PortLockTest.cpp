// SPDX-License-Identifier: GPL-3.0-or-later
// The real library's own lock of a port's base, in a scratch folder standing for /run/lock:
// one holder, named to the refused; a killed holder frees it; another user's lock file is
// used as it is; a symbolic link in its place is never followed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <signal.h>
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
    EXPECT_EQ(refusal, "in use (held by portio_tests, pid " + std::to_string(holder) + ")");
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

}  // namespace
