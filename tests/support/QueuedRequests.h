// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's side of the hand-over of requests, for a test without an event loop: while
// it lives, it is the installed dispatcher, and what a worker dispatches waits in its queue
// until the test's thread runs it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "runtime/Dispatcher.h"

class TQueuedRequests {
public:
    TQueuedRequests()
    {
        InstallDispatcher([this](TRequest request) { Post(std::move(request)); });
    }
    ~TQueuedRequests() { InstallDispatcher(nullptr); }
    TQueuedRequests(const TQueuedRequests&) = delete;
    TQueuedRequests& operator=(const TQueuedRequests&) = delete;

    // What the installed dispatcher does; a test that installs a dispatcher of its own may
    // hand its requests on here.
    void Post(TRequest request)
    {
        queue_.Post(std::move(request));
        {
            std::lock_guard lock(mutex_);
            posted_ = true;
        }
        arrived_.notify_all();
    }

    // Runs every request queued so far; returns how many ran.
    int RunPending() { return queue_.RunPending(); }

    // Waits up to `timeout` for a request posted since the last wait, then runs all that
    // are queued.
    int WaitAndRun(std::chrono::milliseconds timeout)
    {
        {
            std::unique_lock lock(mutex_);
            arrived_.wait_for(lock, timeout, [this] { return posted_; });
            posted_ = false;
        }
        return RunPending();
    }

private:
    TRequestQueue queue_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool posted_ = false;
};
