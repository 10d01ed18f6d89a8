#include "Dispatcher.h"

namespace {
TDispatcher installedDispatcher;
}

void InstallDispatcher(TDispatcher dispatcher)
{
    installedDispatcher = std::move(dispatcher);
}

void Dispatch(TRequest request)
{
    if (installedDispatcher)
        installedDispatcher(std::move(request));
}

void TRequestQueue::Post(TRequest request)
{
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(request));
    }
    arrived_.notify_all();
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

int TRequestQueue::WaitAndRun(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [this] { return !pending_.empty(); });
    }
    return RunPending();
}

TDispatcher TRequestQueue::AsDispatcher()
{
    return [this](TRequest request) { Post(std::move(request)); };
}
