// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResidentMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

bool MakeResident(void* data, std::size_t size)
{
    if (size == 0)
        return true;
    auto* bytes = static_cast<volatile std::uint8_t*>(data);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // A write, not a read: a read of an untouched anonymous page maps the shared zero
    // page, and the first write would still fault.
    for (std::size_t i = 0; i < size; i += page)
        bytes[i] = bytes[i];
    bytes[size - 1] = bytes[size - 1];
    return mlock(data, size) == 0;
}
