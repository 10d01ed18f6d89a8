// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatcher.h"

namespace {
// Held while a request is handed over, so that a dispatcher is never replaced under a
// worker that is using it.
std::mutex installing;
TDispatcher installedDispatcher;
}  // namespace

void InstallDispatcher(TDispatcher dispatcher)
{
    std::lock_guard lock(installing);
    installedDispatcher = std::move(dispatcher);
}

bool Dispatch(TRequest request)
{
    std::lock_guard lock(installing);
    if (!installedDispatcher)
        return false;
    installedDispatcher(std::move(request));
    return true;
}

void TRequestQueue::Post(TRequest request)
{
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(request));
}

int TRequestQueue::RunPending()
{
    std::deque<TRequest> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(pending_);
    }
    for (auto& request : batch)
        request();
    return static_cast<int>(batch.size());
}
