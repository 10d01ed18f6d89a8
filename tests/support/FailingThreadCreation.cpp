// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/FailingThreadCreation.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> nextFailure{0};

using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// std::thread's threads start in libstdc++; Qt's start in Qt's own libraries.
bool StartsAStdThread(void* (*start)(void*))
{
    Dl_info image{};
    return dladdr(reinterpret_cast<void*>(start), &image) != 0 && image.dli_fname != nullptr &&
           std::strstr(image.dli_fname, "libstdc++") != nullptr;
}

}  // namespace

void FailNextThreadCreation(int error)
{
    nextFailure.store(error);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    if (StartsAStdThread(start))
        if (const int error = nextFailure.exchange(0))
            return error;
    // The next definition: the C library's, or a sanitizer's that wraps it.
    static const auto next = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, start, argument);
}

#ifdef VANTREL_FAIL_FIRST_THREAD_CREATION
// Built as a library of its own and loaded with LD_PRELOAD into a program: the program's
// first std::thread (the window's first run, as Qt starts its threads as QThreads) fails.
[[gnu::constructor]] static void FailFirstThreadCreation()
{
    FailNextThreadCreation();
}
#endif
