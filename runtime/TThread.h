#pragma once
// A thread object in the manner of the class library the program was designed on:
// created suspended, given a priority, resumed once, and optionally freed by its own
// thread when its run method returns. Each object runs on a new OS thread.

#include <exception>
#include <thread>

// The two priorities the program asks for, with the values their Windows names carry.
// THREAD_PRIORITY_HIGHEST lowers the thread's nice value where the process may;
// THREAD_PRIORITY_TIME_CRITICAL asks for SCHED_FIFO where the process may and otherwise
// behaves as HIGHEST. A refusal is ignored, as SetThreadPriority's result is.
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Receives an error that escaped a thread's run method, on that thread.
using TUncaughtErrorHandler = void (*)(std::exception_ptr error);
void SetUncaughtErrorHandler(TUncaughtErrorHandler handler);

class TThread {
public:
    TThread() = default;  // always created suspended
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // When set before Resume, the object deletes itself on its own thread once the run
    // method has returned; nobody may then wait for it or touch it.
    bool FreeOnTerminate = false;

    // Takes effect when the thread starts; set it before Resume.
    void SetPriority(int priority) { priority_ = priority; }
    int Priority() const { return priority_; }

    // Starts the thread. Called once.
    void Resume();

    // Waits for the run method to return; only for an object that does not free itself.
    void WaitFor();

protected:
    // The thread's whole work.
    virtual void Execute() = 0;

private:
    static void Run(TThread* self, bool freeOnTerminate);
    void ApplyPriority() const;

    int priority_ = THREAD_PRIORITY_NORMAL;
    std::thread thread_;
};
