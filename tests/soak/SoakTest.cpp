// SPDX-License-Identifier: GPL-3.0-or-later
// Ten thousand runs back to back in one process on the simulated port, as a long session at
// the window makes them: immediate runs and waits, waits stopped by the operator and runs
// abandoned as at a close, with random sample counts, intervals and trigger bits. The
// process must end the session as it began it: no thread and no descriptor left over, and
// (in the plain build, whose allocator gives memory back as it came) resident memory flat.
//
// The simulated port plays its demo waveform, so that every wait meets its level soon:
// /ERROR (bit 3) within 50 us, ONLINE (bit 4) within 0.5 ms, PAPEROUT (bit 5) within 5 ms.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include "portio/TDLPortIO.h"
#include "sampling/TThreadMy.h"
#include "tests/support/QueuedRequests.h"

namespace {

using namespace std::chrono_literals;

constexpr int Runs = 10000;
constexpr int WarmUpRuns = 200;                 // the allocator's and the port's first needs, before the baseline
constexpr long ResidentGrowthAllowedKiB = 512;  // catches a leak of 60 bytes a run

long ResidentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int EntriesOf(const char* folder)
{
    DIR* entries = opendir(folder);
    int count = 0;
    while (const dirent* entry = readdir(entries))
        count += entry->d_name[0] != '.';
    closedir(entries);
    return count;
}

struct TProcessState {
    long ResidentKiB;
    int Threads;
    int Descriptors;
};

TProcessState Now()
{
    return {ResidentKiB(), EntriesOf("/proc/self/task"), EntriesOf("/proc/self/fd")};
}

// Counts what the runs asked of the window.
class TCountingWindow : public TRunRequests {
public:
    void SetButtonEnabled(TRunButton button, bool enabled) override
    {
        StopEnables += button == TRunButton::Stop && enabled;
        Ends += (button == TRunButton::Wait || button == TRunButton::Immediate) && enabled;
    }
    void ChartUpdate(std::uint16_t) override { ++Charts; }

    int StopEnables = 0;
    int Ends = 0;  // two per finished run: the two start buttons
    int Charts = 0;
};

enum class TKind { Immediate, Wait, StoppedWait, Abandoned };

class Soak : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("VANTREL_SIM_STATUS");
        unsetenv("VANTREL_SIM_LOG");
        unsetenv("VANTREL_SIM_BASE");
        port.DriverPath = VANTREL_DEMO_DIR;
        port.OpenDriver();
        ASSERT_TRUE(port.ActiveHW());
    }

    // Runs the requests that arrive until `done` holds; false after ten seconds.
    template <class TDone>
    bool RequestsUntil(TDone done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            queue.WaitAndRun(10ms);
        return done();
    }

    // One run of `kind` to its end; returns whether it ended as that kind ends.
    bool Run(TKind kind, std::mt19937& random)
    {
        const TRunParams params{std::uniform_int_distribution(0, 3)(random),
                                static_cast<std::uint16_t>(std::uniform_int_distribution(1, 300)(random)),
                                std::uniform_int_distribution(3, kind == TKind::StoppedWait ? 5 : 4)(random),
                                LptBase278};
        const int endsBefore = window.Ends;
        const int stopEnablesBefore = window.StopEnables;
        const int chartsBefore = window.Charts;
        run = std::make_unique<TThreadMy>(params, port.ReadPortUchar(), window);  // the last one goes
        run->Mode = kind == TKind::Immediate ? rmImmediate : (random() % 2 ? rmWaitHigh : rmWaitLow);
        run->Resume();
        if (kind == TKind::StoppedWait && RequestsUntil([&] { return window.StopEnables > stopEnablesBefore; }))
            run->StopRequested = true;
        if (kind == TKind::Abandoned)
            run->Abandon();
        run->WaitFor();
        queue.RunPending();
        if (kind == TKind::Abandoned)
            return window.Charts - chartsBefore <= 1;  // it may have ended before the abandon
        return window.Ends == endsBefore + 2 && window.Charts == chartsBefore + 1;
    }

    TDLPortIO port;
    TQueuedRequests queue;
    TCountingWindow window;
    std::unique_ptr<TThreadMy> run;
};

TEST_F(Soak, TenThousandRunsLeaveNoThreadNoDescriptorAndFlatMemory)
{
    std::mt19937 random(13);
    std::discrete_distribution<int> kinds({50, 30, 15, 5});  // immediate, wait, stopped, abandoned
    TProcessState start{};
    int wrongEnds = 0;
    for (int i = 0; i < Runs; ++i) {
        if (i == WarmUpRuns)
            start = Now();
        wrongEnds += !Run(static_cast<TKind>(kinds(random)), random);
    }
    run.reset();
    const TProcessState end = Now();

    EXPECT_EQ(wrongEnds, 0);
    EXPECT_EQ(end.Threads, start.Threads) << "threads left over";
    EXPECT_EQ(end.Descriptors, start.Descriptors) << "descriptors left over";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back on purpose; their own leak check covers them.
    EXPECT_LE(end.ResidentKiB - start.ResidentKiB, ResidentGrowthAllowedKiB)
        << "resident " << start.ResidentKiB << " KiB after the warm-up, " << end.ResidentKiB << " KiB at the end";
#endif
    std::printf("resident memory: %ld KiB after %d runs, %ld KiB after %d\n", start.ResidentKiB, WarmUpRuns,
                end.ResidentKiB, Runs);
}

}  // namespace
