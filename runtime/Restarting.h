// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Repeats a system call that a signal interrupted before it did anything (it returned a
// negative value with errno EINTR), as the program's file readers and writers need it.

#include <cerrno>

template <typename Call>
auto Restarting(Call call)
{
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}
