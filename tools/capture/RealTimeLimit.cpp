// SPDX-License-Identifier: GPL-3.0-or-later
#include "RealTimeLimit.h"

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
