// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting for something another thread or process does, with a generous time-out that only
// catches a hang: a shared machine may stall any of them for a while.

#include <chrono>
#include <thread>

// Polls `reached` until it holds or `timeout` has passed; returns whether it held.
template <class Condition>
bool Eventually(Condition reached, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
