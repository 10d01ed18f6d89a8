// SPDX-License-Identifier: GPL-3.0-or-later
#include "RealTimeLimit.h"

#include <sys/resource.h>

#include <fstream>
#include <optional>

namespace {

std::optional<std::int64_t> Setting(const std::string& path)
{
    std::ifstream file(path);
    std::int64_t value = 0;
    if (file >> value)
        return value;
    return std::nullopt;
}

}  // namespace

TRealTimeLimit ReadRealTimeLimit(const std::string& directory)
{
    const auto runtime = Setting(directory + "/sched_rt_runtime_us");
    const auto period = Setting(directory + "/sched_rt_period_us");
    if (!runtime || !period || *period <= 0)
        return {};
    return {*runtime, *period};
}

TSchedulingRights ReadSchedulingRights()
{
    const auto soft = [](int resource) -> std::uint64_t {
        rlimit limit{};
        return getrlimit(resource, &limit) == 0 ? static_cast<std::uint64_t>(limit.rlim_cur) : 0;
    };
    return {soft(RLIMIT_RTPRIO), soft(RLIMIT_NICE)};
}
