// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's scheduling as the kernel shows it for the running thread, in either build:
// every run at THREAD_PRIORITY_HIGHEST, and in the full build the time-critical one when
// CheckBox2 is checked at the click. What the kernel grants depends on what this process
// may do (root may use SCHED_FIFO and lower its nice value), so each case asks the kernel
// first, on a probe thread of its own, and expects the runtime's fall-back where it may not.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCheckBox>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "tests/support/SchedulingRights.h"
#include "tests/ui/FormFixture.h"
#include "widgets/TSpinEdit.h"

namespace {

std::set<pid_t> Tasks()
{
    std::set<pid_t> tasks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        tasks.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return tasks;
}

struct TPriorityCase {
    const char* Name;
    bool WaitButton;    // Button1, else Button4
    bool TimeCritical;  // CheckBox2 checked (full build)
    friend std::ostream& operator<<(std::ostream& out, const TPriorityCase& c) { return out << c.Name; }
};

std::vector<TPriorityCase> PriorityCases()
{
    std::vector<TPriorityCase> cases = {{"WaitRunAtHighest", true, false}, {"ImmediateRunAtHighest", false, false}};
    if (FullBuild) {
        cases.push_back({"WaitRunTimeCritical", true, true});
        cases.push_back({"ImmediateRunTimeCritical", false, true});
    }
    return cases;
}

class WorkerPriority : public FormTest, public testing::WithParamInterface<TPriorityCase> {};

TEST_P(WorkerPriority, TheRunningWorkerHasThePriorityTheStartChose)
{
    const TPriorityCase& priority = GetParam();
    OpenForm();                         // the window's thread stays at the process's nice value
    Type(form->SpinEdit1, "50000000");  // an immediate run then stays in its first delay
    if (priority.TimeCritical)
        Click(form->CheckBox2);
    const std::set<pid_t> before = Tasks();

    Click(priority.WaitButton ? form->Button1 : form->Button4);
    ASSERT_TRUE(WaitUntil([&] { return !PortReads(1).empty(); })) << "the worker reads once its priority is set";
    std::vector<pid_t> started;
    const std::set<pid_t> after = Tasks();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u) << "one new thread, the run's worker";
    const pid_t worker = started.front();

    const int windowNice = NiceOf(gettid());
    if (priority.TimeCritical && MayUseRealTime()) {
        EXPECT_EQ(sched_getscheduler(worker), SCHED_FIFO);
        EXPECT_EQ(NiceOf(worker), windowNice);
    } else {
        EXPECT_EQ(sched_getscheduler(worker), SCHED_OTHER);
        if (MayLowerNice()) {
            EXPECT_LT(NiceOf(worker), windowNice) << "raised within the normal scheduler";
        } else {
            EXPECT_EQ(NiceOf(worker), windowNice);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Form1, WorkerPriority, testing::ValuesIn(PriorityCases()),
                         [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
