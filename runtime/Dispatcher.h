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

// Installed before any worker starts and left alone while one runs.
void InstallDispatcher(TDispatcher dispatcher);

// Hands one request to the window's thread. Without an installed dispatcher the request
// is dropped.
void Dispatch(TRequest request);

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
