// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Makes the next std::thread this process creates fail as the system fails it when it is
// out of threads or memory: pthread_create returns the error and std::thread raises
// std::system_error. A test executable that links FailingThreadCreation.cpp has its own
// pthread_create, which passes every other creation (Qt's threads among them) on; built
// as the library failing_thread_creation, it does the same to a program it is preloaded into.

#include <cerrno>

// The next std::thread's creation, on any thread, returns `error` (EAGAIN by default).
void FailNextThreadCreation(int error = EAGAIN);
