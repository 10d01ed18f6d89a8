// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// For the tests of a program started with a file capability: code that the test plants in
// the program appends what capabilities the process holds at that moment to the file
// VANTREL_CAPS_RECORD names, one line "<who> <CapEff> <CapPrm> euid=<n>" (the hexadecimal
// masks of /proc/self/status, and the effective user id). Nothing happens when the variable
// is unset.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

inline void RecordCapabilities(const char* who)
{
    const char* path = std::getenv("VANTREL_CAPS_RECORD");
    if (path == nullptr)
        return;
    char effective[32] = "?";
    char permitted[32] = "?";
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        for (char line[256]; std::fgets(line, sizeof line, status) != nullptr;) {
            std::sscanf(line, "CapEff: %31s", effective);
            std::sscanf(line, "CapPrm: %31s", permitted);
        }
        std::fclose(status);
    }
    if (FILE* record = std::fopen(path, "a")) {
        std::fprintf(record, "%s %s %s euid=%u\n", who, effective, permitted, static_cast<unsigned>(geteuid()));
        std::fclose(record);
    }
}
