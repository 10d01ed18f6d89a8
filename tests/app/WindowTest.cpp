// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's creation and end, in a test program with the simulated port library
// beside it.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Exceptions.h"
#include "sampling/DelayProcs2.h"
#include "sampling/TThreadMy.h"
#include "tests/app/BoxRecorder.h"
#include "ui/u1.h"
#include "widgets/TApplication.h"

namespace {

namespace fs = std::filesystem;

class TRequestCounter : public TRunRequests {
public:
    void SetButtonEnabled(TRunButton, bool) override { ++Requests; }
    void ChartUpdate(std::uint16_t) override { ++Requests; }
    int Requests = 0;
};

// Polls `condition` for up to ten seconds without letting the window's thread take events.
template <class TCondition>
bool WaitWithoutEvents(TCondition condition)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class MainWindow : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("vantrel-window-test-" + std::to_string(getpid()));
        fs::create_directories(folder);
        std::ofstream(folder / "status") << "0x00\n";  // the trigger bit never reads 1
        setenv("VANTREL_SIM_STATUS", (folder / "status").c_str(), 1);
        setenv("VANTREL_SIM_LOG", PortLog().c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("VANTREL_SIM_STATUS");
        unsetenv("VANTREL_SIM_LOG");
        fs::remove_all(folder);
    }

    fs::path PortLog() const { return folder / "port.log"; }

    // The event words of the simulated port's log: OPEN, R, W, CLOSE.
    std::vector<std::string> PortEvents() const
    {
        std::vector<std::string> events;
        std::ifstream log(PortLog());
        for (std::string event, rest; log >> event && std::getline(log, rest);)
            events.push_back(event);
        return events;
    }

    bool PortWasRead() const
    {
        const auto events = PortEvents();
        return std::find(events.begin(), events.end(), "R") != events.end();
    }

    fs::path folder;
};

TEST_F(MainWindow, HasItsBuildsCaptionAndAFixedClientSizeAndIsNotShownByItsCreation)
{
    TForm1 form;
    EXPECT_EQ(form.windowTitle().toStdString(), "Vantrel v3.1   by <Kelmora>");
    EXPECT_EQ(form.size(), QSize(620, 372));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainWindow, FormCreateReadsTheCounterAndOpensThePortLibraryBesideTheExecutable)
{
    TimerFrequency = 0;
    TForm1 form;
    EXPECT_EQ(TimerFrequency, 1'000'000'000);
    EXPECT_EQ(fs::path(form.DLPortIO.DriverPath), fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(form.DLPortIO.ActiveHW());
    EXPECT_EQ(PortEvents(), std::vector<std::string>{"OPEN"});
}

// Its first run takes no page fault on the buffer: every page of it is in memory already.
TEST_F(MainWindow, FormCreateBringsTheWholeSampleBufferIntoMemory)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore wants the page that holds the buffer's first byte.
    auto* const begin = SampleBuffer - reinterpret_cast<std::uintptr_t>(SampleBuffer) % page;
    const auto length = static_cast<std::size_t>(SampleBuffer + SampleBufferSize - begin);
    std::vector<unsigned char> resident((length + page - 1) / page);
    TForm1 form;
    ASSERT_EQ(mincore(begin, length, resident.data()), 0);
    EXPECT_TRUE(std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
}

TEST_F(MainWindow, DestroyingItAbandonsAWaitingRunBeforeThePortClosesAndDropsTheRunsRequests)
{
    auto form = std::make_unique<TForm1>();
    TRequestCounter window;
    SamplerThread =
        std::make_unique<TThreadMy>(TRunParams{0, 10, 3, LptBase278}, form->DLPortIO.ReadPortUchar(), window);
    SamplerThread->Mode = rmWaitHigh;
    SamplerThread->Resume();
    ASSERT_TRUE(WaitWithoutEvents([this] { return PortWasRead(); })) << "the run waits on the port";

    form.reset();

    EXPECT_EQ(SamplerThread, nullptr) << "the run ended with the window";
    const auto events = PortEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "CLOSE") << "no read follows the close";
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Requests, 0) << "the run's request to enable the stop button went with the window";
}

// A port read that holds until the window abandons the run at its close (which sets the
// stop flag too) and then raises: the error comes while the window waits for the worker,
// after the message loop is over.
std::atomic<int> failingPortReads{0};

std::uint8_t ReadThatFailsOnceAbandoned(std::uint32_t)
{
    ++failingPortReads;
    while (!SamplerThread->StopRequested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw EChartError("Interface not supported");
}

// The death test's child starts from main again and never reaches a tear-down: it works
// without files, on the simulated port's demo waveform.
class MainWindowDeathTest : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("VANTREL_SIM_STATUS");
        unsetenv("VANTREL_SIM_LOG");
    }
};

TEST_F(MainWindowDeathTest, AnErrorThatEndsTheRunWhileTheWindowClosesShowsTheLastResortBoxAndExitsWith1)
{
    const std::string box = LiteralPattern("BOX Application Error|Exception EChartError in module ") + ".*" +
                            LiteralPattern("Interface not supported.\n");
    EXPECT_EXIT(
        {
            TBoxPrinter printer;
            auto form = std::make_unique<TForm1>();
            TRequestCounter window;
            SamplerThread =
                std::make_unique<TThreadMy>(TRunParams{0, 10, 3, LptBase278}, ReadThatFailsOnceAbandoned, window);
            SamplerThread->Mode = rmWaitHigh;
            SamplerThread->Resume();
            if (!WaitWithoutEvents([] { return failingPortReads.load() > 0; }))
                std::exit(2);
            form.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(1), box);
}

}  // namespace
