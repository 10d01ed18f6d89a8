// SPDX-License-Identifier: GPL-3.0-or-later
#include "Say.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "runtime/Restarting.h"

namespace {

// Writes the start of `text` when standard error has room for it now: -1 (and errno) when
// the poll or the write failed, 0 when there is no room.
ssize_t WriteWithoutWaiting(std::string_view text)
{
    pollfd error{STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&error, 1, 0);
    if (ready < 0)
        return -1;
    if (ready != 1 || (error.revents & POLLOUT) == 0)
        return 0;
    // A pipe with room takes this much without blocking.
    return write(STDERR_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
}

}  // namespace

void Say(std::string_view text)
{
    while (!text.empty()) {
        // A signal during either call asks the poll again.
        const ssize_t written = Restarting([text] { return WriteWithoutWaiting(text); });
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void SayError(const std::string& text)
{
    Say("vantrel-capture: " + text + "\n");
}
