// SPDX-License-Identifier: GPL-3.0-or-later
// A detached start: the program runs with /dev/null for its output and none of the starter's
// other descriptors; a program that cannot run is an error with its errno; and the watch of
// its first moments tells how it ended then, or that it ran on, holding nothing of ours.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "portio/ChildStart.h"
#include "tests/portio/PortTestSupport.h"

namespace {

using namespace std::chrono_literals;

class ChildStart : public testing::Test {
protected:
    // Starts `script` in sh, watched by `watch` when given.
    static bool StartScript(const std::string& script, TEarlyEndWatch* watch = nullptr)
    {
        return StartDetachedWithoutPort("/bin/sh", {"-c", script}, watch);
    }

    std::string File(const std::string& name) const { return folder.Path() + "/" + name; }

    // The file's content once it is there (the program writes it, then moves it in place),
    // without its last newline.
    std::string LineIn(const std::string& name) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(File(name));
            std::stringstream content;
            content << file.rdbuf();
            if (const std::string text = content.str(); !text.empty() && text.back() == '\n')
                return text.substr(0, text.size() - 1);
            usleep(10'000);
        }
        return "";
    }

    // A script that writes its pid to the file "pid" and then sleeps a minute.
    std::string PidThenSleep() const
    {
        return "echo $$ > " + File("pid") + ".new && mv " + File("pid") + ".new " + File("pid") + " && exec sleep 60";
    }

    // Waits for the watch's outcome, as a window's event loop would.
    static std::optional<int> OutcomeOf(TEarlyEndWatch& watch)
    {
        pollfd ready{watch.Descriptor(), POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 60'000), 1) << "the watch told nothing";
        return watch.Outcome();
    }

    TScratchDir folder;
};

TEST_F(ChildStart, TheProgramWritesToDevNullAndHoldsNoneOfTheStartersOtherDescriptors)
{
    // One descriptor that would outlive an exec, one locked as the port's lock is.
    int inherited[2];
    ASSERT_EQ(pipe(inherited), 0);
    const int lock = open(File("lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    // The subshell reads the shell's own descriptors while its output goes to the file.
    ASSERT_TRUE(StartScript("(readlink /proc/$$/fd/1; readlink /proc/$$/fd/2; ls /proc/$$/fd) > " + File("seen") +
                            ".new && mv " + File("seen") + ".new " + File("seen")));
    EXPECT_EQ(LineIn("seen"), "/dev/null\n/dev/null\n0\n1\n2");

    close(inherited[0]);
    close(inherited[1]);
    close(lock);
}

TEST_F(ChildStart, AProgramThatCannotRunIsAnErrorWithItsErrno)
{
    TEarlyEndWatch watch(10s);
    for (TEarlyEndWatch* watched : {static_cast<TEarlyEndWatch*>(nullptr), &watch}) {
        errno = 0;
        EXPECT_FALSE(StartDetachedWithoutPort(File("missing"), {}, watched));
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(watch.Descriptor(), -1) << "no watch of what never ran";
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child of ours left behind";
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ChildStart, TheWatchTellsHowAProgramEndedInItsFirstMoments)
{
    struct TCase {
        const char* Script;
        bool Signalled;
        int Number;  // the exit code or the signal
    };
    for (const TCase& end :
         {TCase{"exit 3", false, 3}, TCase{"kill -ABRT $$", true, SIGABRT}, TCase{"exit 0", false, 0}}) {
        SCOPED_TRACE(end.Script);
        TEarlyEndWatch watch(60s);  // told as soon as it ends, long before this
        ASSERT_TRUE(StartScript(end.Script, &watch));
        const std::optional<int> status = OutcomeOf(watch);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(WIFSIGNALED(*status), end.Signalled);
        EXPECT_EQ(end.Signalled ? WTERMSIG(*status) : WEXITSTATUS(*status), end.Number);
        EXPECT_EQ(watch.Descriptor(), -1);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "each watcher was reaped";
}

TEST_F(ChildStart, AProgramThatRunsOnPastTheWatchIsLeftRunning)
{
    TEarlyEndWatch watch(300ms);
    ASSERT_TRUE(StartScript(PidThenSleep(), &watch));
    EXPECT_EQ(OutcomeOf(watch), std::nullopt) << "it ran on";
    const pid_t program = std::stoi(LineIn("pid"));
    EXPECT_EQ(kill(program, 0), 0) << "still running";
    kill(program, SIGKILL);
}

TEST_F(ChildStart, AWatcherHoldsNothingOfOursAndEndingTheWatchLeavesTheProgramRunning)
{
    int held[2];  // a descriptor that only a process of the start could keep open
    ASSERT_EQ(pipe(held), 0);
    pid_t program = 0;
    {
        TEarlyEndWatch watch(600s);  // the watcher stays until the watch is ended
        ASSERT_TRUE(StartScript(PidThenSleep(), &watch));
        program = std::stoi(LineIn("pid"));
        close(held[1]);
        pollfd closed{held[0], POLLIN, 0};
        EXPECT_EQ(poll(&closed, 1, 10'000), 1);
        char byte = 0;
        EXPECT_EQ(read(held[0], &byte, 1), 0) << "no process of the start holds our pipe's other end";
        close(held[0]);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the watcher was reaped";
    EXPECT_EQ(kill(program, 0), 0) << "the program goes on";
    kill(program, SIGKILL);
}

}  // namespace
