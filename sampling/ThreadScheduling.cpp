// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadScheduling.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

bool TThreadScheduling::RealTime() const
{
    return Policy == SCHED_FIFO || Policy == SCHED_RR;
}

TThreadScheduling ReadThreadScheduling()
{
    TThreadScheduling scheduling;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &scheduling.Policy, &param) == 0)
        scheduling.Priority = param.sched_priority;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno == 0)
        scheduling.Nice = nice;
    return scheduling;
}

std::string PolicyName(int policy)
{
    switch (policy) {
        case SCHED_OTHER:
            return "SCHED_OTHER";
        case SCHED_FIFO:
            return "SCHED_FIFO";
        case SCHED_RR:
            return "SCHED_RR";
        case SCHED_BATCH:
            return "SCHED_BATCH";
        case SCHED_IDLE:
            return "SCHED_IDLE";
        default:
            return "policy " + std::to_string(policy);
    }
}
