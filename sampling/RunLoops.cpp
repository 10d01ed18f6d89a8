#include "RunLoops.h"

#include "sampling/DelayProcs2.h"

std::uint64_t WaitForTrigger(TPortRead read, std::uint32_t statusPort, std::uint8_t mask, bool level,
                             const std::atomic<bool>& stop)
{
    const std::uint8_t wanted = level ? mask : 0;
    std::uint64_t polls = 1;
    while ((read(statusPort) & mask) != wanted && !stop.load(std::memory_order_relaxed))
        ++polls;
    return polls;
}

bool TakeSamples(TPortRead read, std::uint32_t statusPort, std::uint8_t* buffer, std::uint16_t count,
                 std::int32_t interval, const std::atomic<bool>& abandon)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        buffer[i] = read(statusPort);
        DelayMicroseconds(interval, abandon);
        if (abandon.load(std::memory_order_relaxed))
            return false;
    }
    return true;
}
