// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventLog.h"

#include <cinttypes>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "portio/sim/MonotonicClock.h"

namespace {

int logFile = -1;

// A line the log cannot take is lost; the port goes on.
void AppendLine(const char* line, int length)
{
    if (length > 0) {
        [[maybe_unused]] const ssize_t written = write(logFile, line, static_cast<std::size_t>(length));
    }
}

}  // namespace

bool OpenEventLog(const char* path)
{
    logFile = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return logFile >= 0;
}

void CloseEventLog()
{
    if (logFile >= 0)
        close(logFile);
    logFile = -1;
}

bool EventLogOn()
{
    return logFile >= 0;
}

void LogEvent(const char* event)
{
    char line[64];
    AppendLine(line, std::snprintf(line, sizeof line, "%s %" PRId64 "\n", event, MonotonicNs()));
}

void LogAccess(char kind, std::uint32_t port, std::uint8_t value)
{
    char line[64];
    AppendLine(line, std::snprintf(line, sizeof line, "%c 0x%" PRIx32 " 0x%02x %" PRId64 "\n", kind, port,
                                   unsigned{value}, MonotonicNs()));
}
