// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a new thread of this process may do to its own scheduling, tried on a probe
// thread that then ends; tests expect the thread runtime's fall-back where it may not.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

inline int NiceOf(pid_t tid)
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

inline bool MayUseRealTime()
{
    bool granted = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return granted;
}

inline bool MayLowerNice()
{
    bool granted = false;
    std::thread([&] {
        granted = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceOf(gettid()) - 1) == 0;
    }).join();
    return granted;
}
