// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What wakes the capture's main thread: the operator's signals (SIGINT, SIGTERM and SIGHUP,
// blocked in every thread and taken from a signalfd) and a notice from another thread (an
// eventfd), waited for together with poll, so that either is seen at once.

#include <chrono>
#include <string>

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

    // The signals pending together are taken together: the system keeps no order among
    // them (it hands them out lowest number first), so none of them came first.
    struct TWake {
        int Signal = 0;         // a signal taken (the lowest of those taken together), or 0
        unsigned Taken = 0;     // 1 << number for each signal taken
        bool Notified = false;  // a notice came (and is used up)

        bool Took(int signal) const { return (Taken & (1u << signal)) != 0; }
        // How the operator's messages name them: "Ctrl-C", "SIGTERM", "SIGHUP", or two or
        // three of them as "Ctrl-C and SIGTERM together".
        std::string Names() const;
    };
    // Waits up to `timeout` (a negative one: without end) for a signal or a notice.
    TWake Wait(std::chrono::milliseconds timeout);

private:
    void Close();

    int signals_ = -1;
    int notices_ = -1;
};
