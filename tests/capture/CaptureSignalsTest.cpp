// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's signals in every phase of a capture, sent to the real program as a shell,
// a closed terminal or a logout sends them: SIGTERM and SIGHUP as Ctrl-C, a signal before
// the first sample, during the write, two at once, and the main thread's wake-ups on their
// own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/capture/CaptureFiles.h"
#include "tests/capture/CaptureProcess.h"
#include "tests/capture/ScriptedPortTest.h"
#include "tools/capture/WakeUps.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Runs the capture program on a scripted port, sends it signals at chosen moments and checks its
// exit code, messages and files. The process tests start a TCaptureProcess, poll with Eventually
// until the port's log or the standard error shows the phase wanted, send the signal and then Wait
// for the result. That order matters, as a signal sent too early would land in another phase. The
// log is also the record of what was read, against which counts and samples are compared. The last
// two tests start no process and drive TWakeUps directly.
class CaptureSignals : public TScriptedPortTest {
protected:
    bool PortOpened() const
    {
        // A log that does not exist yet fails the read and gives false, as does a first word only
        // partly written, so this can be polled from the moment the process starts.
        std::ifstream in(Log());
        std::string word;
        return static_cast<bool>(in >> word) && word == "OPEN";
    }
};

// Values that differ from one read to the next let a lost or shifted sample show when the dump is
// compared with the log. The script is "0 1 2 ... 255 ".
std::string EveryValue()
{
    std::string script;
    for (int v = 0; v < 256; ++v)
        script += std::to_string(v) + " ";
    return script;
}

struct SignalCase {
    int signal;
    // The word the program's messages use for the signal, which the tests look for: SIGINT is
    // "Ctrl-C" there, not "SIGINT".
    const char* name;
};
const SignalCase OperatorSignals[] = {{SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

TEST_F(CaptureSignals, EachSignalWhileSamplingEndsAtTheSampleReachedAndWritesExactlyTheSamplesTaken)
{
    for (const auto& c : OperatorSignals) {
        SCOPED_TRACE(c.name);
        // A log left by the round before would already be over 1000 bytes and let the signal go
        // out before this process samples.
        std::filesystem::remove(Log());
        // 60000 samples 1000 microseconds apart take a minute, so the signal finds the sampling
        // far from its end.
        TCaptureProcess capture(
            {"--samples", "60000", "--interval", "1000", "-o", Out("buf_data.txt"), "--times", Out("times.txt")},
            out.Path(), Port(EveryValue()));
        ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 1000; }));
        capture.Send(c.signal);
        const auto result = capture.Wait();
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(std::string(c.name) + ": sampling ends at the sample reached"));
        const auto log = ReadPortLog(Log());
        const std::size_t taken = log.Reads.size();
        // More than one sample and fewer than were asked for: the signal fell within the sampling
        // and cut it short.
        ASSERT_GT(taken, 1u);
        ASSERT_LT(taken, 60000u);
        // The line break before the count ties it to the start of a line: without it, a log of 234
        // reads would also match a message that says 1234.
        EXPECT_THAT(result.Errors, HasSubstr("\n" + std::to_string(taken) + " of 60000 samples in "));
        const auto dump = ReadDump(Out("buf_data.txt"));
        // The dump has its full size however few samples were taken, so only its first `taken`
        // bytes are compared with the log.
        ASSERT_EQ(dump.size(), 65535u);
        EXPECT_EQ(std::vector<std::uint8_t>(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(taken)),
                  log.Reads);
        EXPECT_EQ(ReadTimes(Out("times.txt")).size(), taken);
        EXPECT_THAT(FilesIn(out.Path()), ElementsAre("buf_data.txt", "times.txt")) << "nothing hidden beside them";
        // The next round must make its own files: one left here could pass for its output.
        std::filesystem::remove(Out("buf_data.txt"));
        std::filesystem::remove(Out("times.txt"));
    }
}

TEST_F(CaptureSignals, EachSignalWhileWaitingCapturesAtOnceAndASecondOfAnyKindAbandons)
{
    for (const auto& c : OperatorSignals) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Log());
        // With the trigger never met, only the signal can start the sampling. The 50 samples then
        // take about half a millisecond, and the capture ends by itself with exit code 0.
        TCaptureProcess capture({"--trigger", "3", "--samples", "50", "--interval", "10", "-o", Out("buf_data.txt")},
                                out.Path(), Port("0xFF"));  // /ERROR never reads 0
        ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 1000; }));
        capture.Send(c.signal);
        const auto result = capture.Wait();
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(std::string(c.name) + ": the wait ends, sampling starts at once"));
        EXPECT_EQ(ReadDump(Out("buf_data.txt")).size(), 65535u);
        std::filesystem::remove(Out("buf_data.txt"));
    }
    // Each signal stands once as the first and once as the second, so neither place depends on one
    // kind.
    const std::pair<int, int> pairs[] = {{SIGTERM, SIGHUP}, {SIGHUP, SIGINT}, {SIGINT, SIGTERM}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
        std::filesystem::remove(Log());
        // Here the sampling after the wait would last a minute, which leaves time for the second
        // signal to arrive during it.
        TCaptureProcess capture({"--trigger", "3", "--samples", "60000", "--interval", "1000", "-o",
                                 Out("buf_data.txt"), "--times", Out("times.txt")},
                                out.Path(), Port("0xFF"));
        ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 1000; }));
        capture.Send(first);
        // The first signal must be seen to be taken before the second goes out. Two pending
        // together count as one and would not abandon the capture.
        ASSERT_TRUE(Eventually([&] { return capture.Errors().find("the wait ends") != std::string::npos; }));
        capture.Send(second);
        const auto result = capture.Wait();
        EXPECT_EQ(result.ExitCode, 130) << result.Errors;
        EXPECT_THAT(FilesIn(out.Path()), IsEmpty());
        EXPECT_FALSE(ReadPortLog(Log()).EventAfterClose);
    }
}

long long MonotonicNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // In nanoseconds, the unit it is compared in with the log's read times: 2 s and 5 ns give
    // 2000000005.
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// The preparation of 10^8 samples (half a gigabyte made resident) lasts a while after the
// port's open, and the signal is sent at once. Should the test itself stand still until the
// first sample (the port's log stamps it on the same clock), the try says nothing and is
// made again.
// Whether the process stands stopped (state T in /proc/PID/stat).
bool Stopped(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces and parentheses, so the last one is searched
    // for. In "12 (a) b) T 1" it is the one after b, and the state stands two characters further
    // on. A process that is gone gives an empty text and so false.
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

TEST_F(CaptureSignals, TwoSignalsAtOnceAreNamedTogetherAndCountAsOne)
{
    // A stopped process takes both at its next look, with no order among them; as one signal
    // they end the capture or the recording, which is then complete.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* said;
        const char* ofAsked;  // after the count of samples taken
    } cases[] = {
        {"a capture",
         {"--samples", "600000", "--interval", "100", "-o", Out("capture.csv")},
         "Ctrl-C and SIGTERM together: sampling ends at the sample reached",
         " of 600000"},
        {"a recording",
         {"--continuous", "--interval", "100", "--format", "vcd-timed", "-o", Out("recording.vcd")},
         "Ctrl-C and SIGTERM together: the recording ends",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Log());
        TCaptureProcess capture(c.arguments, out.Path(), Port(EveryValue()));
        ASSERT_TRUE(Eventually([&] { return SizeOf(Log()) > 1000; }));
        capture.Send(SIGSTOP);
        // SIGSTOP takes effect a little after it is sent. Signals sent before the process stands
        // still could be taken one by one, the second then abandoning the capture.
        ASSERT_TRUE(Eventually([&] { return Stopped(capture.Pid()); }));
        capture.Send(SIGTERM);  // first, though the system hands SIGINT out first
        capture.Send(SIGINT);
        capture.Send(SIGCONT);
        const auto result = capture.Wait();
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_THAT(result.Errors, HasSubstr(c.said));
        const std::size_t reads = ReadPortLog(Log()).Reads.size();
        // With 1234 reads the capture says "1234 of 600000 samples in " and the recording, which
        // has no count asked for, "1234 samples in ".
        EXPECT_THAT(result.Errors, HasSubstr(std::to_string(reads) + c.ofAsked + " samples in "))
            << "every read is in the file";
    }
}

TEST_F(CaptureSignals, ASignalBeforeSamplingBeganEndsWithExitCode130LeavingTheOldFile)
{
    const std::string old = "the capture of yesterday\n";
    for (const auto& c : OperatorSignals) {
        SCOPED_TRACE(c.name);
        for (int attempt = 0;; ++attempt) {
            // Five tries, 0 to 4, are made; the loop has no other bound.
            ASSERT_LT(attempt, 5) << "the signal never came before the first sample";
            std::filesystem::remove(Log());
            // Written anew for each try, as one that came too late may have replaced the file.
            WriteFile(Out("capture.sr"), old);
            TCaptureProcess capture({"--samples", "100000000", "--interval", "0", "-o", Out("capture.sr")}, out.Path(),
                                    Port("0x42"));
            ASSERT_TRUE(Eventually([&] { return PortOpened(); }));
            // Taken before the signal goes out, so a read stamped earlier shows that sampling had
            // begun by then. A log without reads counts as a good try.
            const long long sent = MonotonicNow();
            capture.Send(c.signal);
            const auto result = capture.Wait();
            const auto log = ReadPortLog(Log());
            if (!log.ReadTimes.empty() && log.ReadTimes.front() < sent)
                continue;
            EXPECT_EQ(result.ExitCode, 130) << result.Errors;
            EXPECT_THAT(result.Errors, Not(HasSubstr("samples in")));
            EXPECT_EQ(Contents(Out("capture.sr")), old);
            EXPECT_THAT(FilesIn(out.Path()), ElementsAre("capture.sr"));
            break;
        }
    }
}

// A CSV of three million lines takes libsigrok seconds to write: the signals land in it.
class CaptureSignalsWhileWriting : public CaptureSignals {
protected:
    // Returns once the summary of the samples is out, which comes before the write ends. The check
    // is an EXPECT because ASSERT returns no value and cannot stand in a function that returns a
    // reference.
    TCaptureProcess& StartAndWaitForTheWrite()
    {
        WriteFile(Out("capture.csv"), Old);
        capture_.emplace(std::vector<std::string>{"--samples", "3000000", "--interval", "0", "-o", Out("capture.csv")},
                         out.Path(), Port(EveryValue()));
        EXPECT_TRUE(Eventually([&] { return capture_->Errors().find("3000000 samples in ") != std::string::npos; }));
        return *capture_;
    }

    const std::string Old = "the capture of yesterday\n";

private:
    // Kept in the fixture so that the reference handed out stays valid for the whole test.
    std::optional<TCaptureProcess> capture_;
};

TEST_F(CaptureSignalsWhileWriting, TheFirstSaysTheCaptureIsBeingWrittenAndTheWriteCompletes)
{
    auto& capture = StartAndWaitForTheWrite();
    capture.Send(SIGTERM);
    const auto result = capture.Wait();
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("SIGTERM: the capture is being written (Ctrl-C again abandons the write"));
    const std::string csv = Contents(Out("capture.csv"));
    // At least as many lines as samples, since a CSV may hold header lines too.
    EXPECT_GE(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), 3000000u);
    EXPECT_THAT(FilesIn(out.Path()), ElementsAre("capture.csv"));
}

TEST_F(CaptureSignalsWhileWriting, ASecondAbandonsTheWriteWithExitCode130LeavingTheOldFile)
{
    auto& capture = StartAndWaitForTheWrite();
    capture.Send(SIGINT);
    // Waits until the first signal is answered, or both could be taken as one and the write would
    // complete.
    ASSERT_TRUE(Eventually([&] { return capture.Errors().find("is being written") != std::string::npos; }));
    capture.Send(SIGHUP);
    const auto result = capture.Wait();
    EXPECT_EQ(result.ExitCode, 130) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr("SIGHUP: the write is abandoned"));
    EXPECT_EQ(Contents(Out("capture.csv")), Old);
    EXPECT_THAT(FilesIn(out.Path()), ElementsAre("capture.csv")) << "no temporary file left";
}

// The main thread's waits, on a thread of the test that blocks the signals as the
// program's main thread does.
TEST(CaptureWakeUps, ASignalOrANoticeEndsAWaitOfAnyLengthAtOnce)
{
    // A signal mask belongs to its thread, so blocking the signals here leaves the test runner's
    // main thread as it was.
    std::thread([] {
        TWakeUps wakeUps;
        const pthread_t self = pthread_self();
        for (const auto timeout : {std::chrono::milliseconds(1500), std::chrono::milliseconds(-1)}) {
            SCOPED_TRACE(timeout.count());
            std::thread sender([self] {
                // The pause gives the wait below time to begin, so that the signal ends a wait
                // under way.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // The signal is meant for the waiting thread alone, which takes it as the program does.
                pthread_kill(self, SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
            });
            const auto signalled = wakeUps.Wait(timeout);
            sender.join();
            EXPECT_EQ(signalled.Signal, SIGTERM);
            EXPECT_FALSE(signalled.Notified);

            // Sent without a pause, so the notice may come before the wait begins. It must be kept
            // until then and end the wait all the same.
            std::thread notifier([&] { wakeUps.Notify(); });
            const auto notified = wakeUps.Wait(timeout);
            notifier.join();
            EXPECT_TRUE(notified.Notified);
            EXPECT_EQ(notified.Signal, 0);
        }
        const auto start = std::chrono::steady_clock::now();
        const auto nothing = wakeUps.Wait(std::chrono::milliseconds(20));
        EXPECT_EQ(nothing.Signal, 0);
        EXPECT_FALSE(nothing.Notified);
        // Only the lower bound is checked, as a busy machine may stretch the wait.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    }).join();
}

TEST(CaptureWakeUps, SignalsPendingTogetherAreTakenInOneWaitAndNamedTogether)
{
    std::thread([] {
        TWakeUps wakeUps;
        const struct {
            std::vector<int> sent;
            const char* names;
        } cases[] = {
            {{SIGHUP}, "SIGHUP"},
            {{SIGTERM, SIGINT}, "Ctrl-C and SIGTERM together"},
            {{SIGHUP, SIGTERM, SIGINT}, "Ctrl-C, SIGTERM and SIGHUP together"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.names);
            // The names come in a fixed order whatever the order sent: SIGHUP, SIGTERM, SIGINT
            // still gives "Ctrl-C, SIGTERM and SIGHUP together".
            for (const int signal : c.sent)
                pthread_kill(pthread_self(), signal);  // blocked: they wait, pending together
            const auto wake = wakeUps.Wait(std::chrono::milliseconds(1000));
            EXPECT_EQ(wake.Names(), c.names);
            for (const int signal : c.sent)
                EXPECT_TRUE(wake.Took(signal)) << signal;
            // A zero timeout only looks at what is pending; a signal left over would also spoil
            // the next case.
            EXPECT_EQ(wakeUps.Wait(std::chrono::milliseconds(0)).Signal, 0) << "none is left for the next wait";
        }
    }).join();
}

}  // namespace
