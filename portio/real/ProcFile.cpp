// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcFile.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "runtime/StandardDescriptors.h"

std::string FirstLineOf(const std::string& path)
{
    const int file = OpenAboveStandardDescriptors(path.c_str(), O_RDONLY);
    if (file < 0)
        return {};
    char text[256];
    const ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    if (got <= 0)
        return {};
    text[got] = '\0';
    text[std::strcspn(text, "\n")] = '\0';
    return text;
}
