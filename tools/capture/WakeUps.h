// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What wakes the capture's main thread: the operator's signals (SIGINT, SIGTERM and SIGHUP,
// blocked in every thread and taken from a signalfd) and a notice from another thread (an
// eventfd), waited for together with poll, so that either is seen at once.

#include <chrono>

class TWakeUps {
public:
    // Blocks the three signals in the calling thread and in every thread it starts from now
    // on. Raises std::system_error when the system gives no descriptor for them.
    TWakeUps();
    ~TWakeUps();
    TWakeUps(const TWakeUps&) = delete;
    TWakeUps& operator=(const TWakeUps&) = delete;

    // From any thread: wakes Wait. Async-signal-safe.
    void Notify() const;

    struct TWake {
        int Signal = 0;         // the signal taken, or 0
        bool Notified = false;  // a notice came (and is used up)
    };
    // Waits up to `timeout` (a negative one: without end) for a signal or a notice; takes
    // one signal at a time.
    TWake Wait(std::chrono::milliseconds timeout);

    // How the operator's messages name a signal: "Ctrl-C", "SIGTERM", "SIGHUP".
    static const char* NameOf(int signal);

private:
    void Close();

    int signals_ = -1;
    int notices_ = -1;
};
