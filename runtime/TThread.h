// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A thread object in the manner of the class library the program was designed on:
// created suspended, given a priority and resumed once. Each object runs on a new OS
// thread and belongs to whoever created it, who waits for it (WaitFor) and then destroys
// it. A descendant whose run method uses its own members waits in its own destructor, before
// they go.

#include <atomic>
#include <exception>
#include <thread>

// The two priorities the program asks for, with the values their Windows names carry.
// THREAD_PRIORITY_HIGHEST lowers the thread's nice value where the process may;
// THREAD_PRIORITY_TIME_CRITICAL asks for SCHED_FIFO where the process may and otherwise
// behaves as HIGHEST. A refusal is ignored, as SetThreadPriority's result is.
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

class TThread {
public:
    TThread() = default;  // always created suspended
    virtual ~TThread();   // waits, as the last safeguard
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Takes effect when the thread starts; set it before Resume.
    void SetPriority(int priority) { priority_ = priority; }
    int Priority() const { return priority_; }

    // Starts the thread. Called once. When the system cannot create a thread it raises
    // std::system_error and the object stays as it was: never started.
    void Resume();

    // Waits for the run method to return; at once for an object never started.
    void WaitFor();

    // True once the run method has returned and an error that escaped it, if any, has
    // been handed to the window's thread.
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

    // The error that escaped the run method, or null; read it once Finished holds. Whoever
    // waits for the thread outside the window's message loop shows it from here.
    std::exception_ptr FatalException() const { return Finished() ? fatalException_ : nullptr; }

protected:
    // The thread's whole work.
    virtual void Execute() = 0;

private:
    void Run();
    void ApplyPriority() const;

    int priority_ = THREAD_PRIORITY_NORMAL;
    std::exception_ptr fatalException_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
