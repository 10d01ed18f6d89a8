// SPDX-License-Identifier: GPL-3.0-or-later
// --time-critical as a user without root's rights (nobody, with the limits the test gives):
// the summary says what the sampling thread really ran at, read back, and what would give
// it more.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/capture/CaptureProcess.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/SchedulingRights.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Sets a limit's soft value for as long as it lives, for the processes started meanwhile.
// Above the hard value it needs CAP_SYS_RESOURCE, which a container may not give.
class TLimit {
public:
    TLimit(int resource, rlim_t value) : resource_(resource)
    {
        getrlimit(resource_, &saved_);
        const rlimit limit{value, std::max(value, saved_.rlim_max)};
        set_ = setrlimit(resource_, &limit) == 0;
    }
    ~TLimit() { setrlimit(resource_, &saved_); }
    TLimit(const TLimit&) = delete;
    TLimit& operator=(const TLimit&) = delete;

    bool Set() const { return set_; }

private:
    int resource_;
    rlimit saved_{};
    bool set_ = false;
};

std::vector<std::string> SanitizerEnvironment()
{
    std::vector<std::string> variables;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            variables.push_back(std::string(name) + '=' + value);
    return variables;
}

TEST(CapturePriority, ATimeCriticalCaptureSaysWhatItsThreadRanAtAndWhatWouldAllowMore)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "starting the capture as another user needs root";
    TScratchDir out;
    ASSERT_EQ(chmod(out.Path().c_str(), 0777), 0);
    const int nice = NiceOf(gettid());
    const struct {
        const char* what;
        rlim_t realTimePriority;
        rlim_t niceCeiling;
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
    } cases[] = {
        {"no rights at all",
         0,
         0,
         {"note: real-time priority was refused, so the capture ran under SCHED_OTHER at nice " + std::to_string(nice) +
              " (as read back from its thread); raising it was refused too.\n",
          "RLIMIT_RTPRIO above 0 (this process has 0", "/etc/security/limits.d/", "`USER - rtprio 1`",
          "RLIMIT_NICE, now 0"},
         {}},
        {"a lower nice value only",
         0,
         static_cast<rlim_t>(20 - nice + 10),
         {"ran under SCHED_OTHER at nice " + std::to_string(nice - 5) +
              " (as read back from its thread), raised from nice " + std::to_string(nice) + ".\n",
          "/etc/security/limits.d/"},
         {"RLIMIT_NICE"}},
        {"real-time priority 1", 1, 0, {}, {"refused"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TLimit realTime(RLIMIT_RTPRIO, c.realTimePriority);
        const TLimit lowestNice(RLIMIT_NICE, c.niceCeiling);
        if (!realTime.Set() || !lowestNice.Set()) {
            RecordProperty(std::string("not tried: ") + c.what, "the limit cannot be raised here");
            continue;
        }
        const std::string said = out.File("said.txt");
        const int status = RunAsUser(NobodyId, NobodyId,
                                     {DemoCapture, "--time-critical", "--samples", "1000", "-o", out.File("c.csv")},
                                     SanitizerEnvironment(), said);
        std::string text;
        for (const std::string& line : ReadLines(said))
            text += line + "\n";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << text;
        for (const std::string& part : c.said)
            EXPECT_THAT(text, HasSubstr(part));
        for (const std::string& part : c.unsaid)
            EXPECT_THAT(text, Not(HasSubstr(part)));
        unlink(out.File("c.csv").c_str());
    }
}

}  // namespace
