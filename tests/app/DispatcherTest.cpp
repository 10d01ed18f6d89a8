// SPDX-License-Identifier: GPL-3.0-or-later
// A worker's requests reach the window's thread, in their order, while the window lives.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "runtime/Dispatcher.h"
#include "tests/support/WaitUntil.h"
#include "widgets/TApplication.h"

namespace {

// Makes requests on a worker thread, then checks when, where and whether they run. The fixture
// installs a plain QObject as the window, and FromAWorker joins its thread, so the Dispatch calls
// have returned before the test's own thread takes an event.
class RequestDispatcher : public testing::Test {
protected:
    void SetUp() override { Application->InstallRequestDispatcher(window.get()); }
    void TearDown() override { Application->RemoveRequestDispatcher(); }

    static void FromAWorker(const std::function<void()>& requests)
    {
        std::thread worker(requests);
        worker.join();
    }

    std::unique_ptr<QObject> window = std::make_unique<QObject>();
};

TEST_F(RequestDispatcher, RunsAWorkersRequestsOnTheWindowsThreadInTheirOrder)
{
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    FromAWorker([&] {
        // The request takes `i` by value because it runs after this loop has ended.
        for (int i = 0; i < 5; ++i)
            Dispatch([&order, &threads, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
    });
    EXPECT_TRUE(order.empty()) << "nothing runs before the window's thread takes its events";

    WaitUntil([&order] { return order.size() == 5; });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(5, std::this_thread::get_id()));
}

TEST_F(RequestDispatcher, DropsARequestWhoseWindowIsDestroyedBeforeItsTurn)
{
    bool ran = false;
    FromAWorker([&ran] { Dispatch([&ran] { ran = true; }); });
    // The request is still pending here, as no events have been taken since it was made. TearDown
    // removes the dispatcher again.
    Application->RemoveRequestDispatcher();
    window.reset();

    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
