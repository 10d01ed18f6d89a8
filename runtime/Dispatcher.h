// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hands requests from a worker thread to the window's thread. The program installs one
// dispatcher at start-up; requests run on the window's thread in the order they were made.

#include <condition_variable>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

using TRequest = std::function<void()>;
using TDispatcher = std::function<void(TRequest)>;

// Puts `dispatcher` in place (null: none). Once it returns, no request reaches the one
// it replaced: a window removes its dispatcher before it goes.
void InstallDispatcher(TDispatcher dispatcher);

// Hands one request to the window's thread; returns false, dropping the request, when no
// dispatcher is installed.
bool Dispatch(TRequest request);

// A first-in, first-out queue of requests for a thread that has no event loop of its own
// (a command-line tool, a test): workers post, the owning thread runs what has arrived.
class TRequestQueue {
public:
    void Post(TRequest request);

    // Runs every request queued so far; returns how many ran.
    int RunPending();

    // Waits up to `timeout` for at least one request, then runs all that are queued.
    int WaitAndRun(std::chrono::milliseconds timeout);

    // A dispatcher that posts into this queue; the queue must outlive its use.
    TDispatcher AsDispatcher();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<TRequest> pending_;
};
