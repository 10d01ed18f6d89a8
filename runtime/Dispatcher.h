// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hands requests from a worker thread to the window's thread. The program installs one
// dispatcher at start-up; requests run on the window's thread in the order they were made.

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

private:
    std::mutex mutex_;
    std::deque<TRequest> pending_;
};
