// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventLog.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "runtime/MonotonicClock.h"
#include "runtime/StandardDescriptors.h"

namespace {

int logFile = -1;
std::string logPath;
std::atomic<bool> writeFailed{false};

// A line the log cannot take is lost and the port goes on; the first loss is said on
// standard error, once for the whole log, so that a full device does not go unnoticed.
void AppendLine(const char* line, int length)
{
    if (length <= 0)
        return;
    const ssize_t written = write(logFile, line, static_cast<std::size_t>(length));
    if (written == length || writeFailed.exchange(true))
        return;
    const char* why = written < 0 ? std::strerror(errno) : "written in part";
    std::fprintf(stderr,
                 "DLPortIO.so (simulated port): VANTREL_SIM_LOG file %s: a line could not be written (%s); "
                 "later lines may be lost too\n",
                 logPath.c_str(), why);
}

}  // namespace

bool OpenEventLog(const char* path)
{
    logFile = OpenAboveStandardDescriptors(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    logPath = path;
    writeFailed.store(false);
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
