// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the kernel schedules a thread, read back from it: what it really got, whatever it
// asked for (a refused request is silent).

#include <string>

struct TThreadScheduling {
    int Policy = 0;    // SCHED_OTHER, SCHED_FIFO, ...
    int Priority = 0;  // the real-time priority; 0 under the normal scheduler
    int Nice = 0;

    bool RealTime() const;
};

// The calling thread's.
TThreadScheduling ReadThreadScheduling();

// "SCHED_OTHER", "SCHED_FIFO", ...; "policy N" for one without a name here.
std::string PolicyName(int policy);
