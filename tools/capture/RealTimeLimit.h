// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Linux's limit on real-time threads: of every sched_rt_period_us they may run only
// sched_rt_runtime_us (950 ms of each second by default); the rest of the period a busy
// real-time thread stands still, whatever its priority.

#include <cstdint>
#include <string>

struct TRealTimeLimit {
    std::int64_t RuntimeUs = -1;  // -1: no limit
    std::int64_t PeriodUs = 1000000;

    bool Throttles() const { return RuntimeUs >= 0 && RuntimeUs < PeriodUs; }
    // How long a throttled thread stands still in each period.
    std::int64_t StallNs() const { return Throttles() ? (PeriodUs - RuntimeUs) * 1000 : 0; }
};

// Reads the two settings from `directory` (the kernel's is /proc/sys/kernel); a setting
// that cannot be read counts as no limit.
TRealTimeLimit ReadRealTimeLimit(const std::string& directory = "/proc/sys/kernel");

// What this process may ask of the scheduler (soft limits): RLIMIT_RTPRIO, the highest
// real-time priority (0: none), and RLIMIT_NICE, 20 less the lowest nice value (0: none
// below the start). CAP_SYS_NICE goes beyond both.
struct TSchedulingRights {
    std::uint64_t RealTimePriority = 0;
    std::uint64_t NiceCeiling = 0;
};

TSchedulingRights ReadSchedulingRights();
