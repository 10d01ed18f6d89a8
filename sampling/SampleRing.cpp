// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleRing.h"

#include <bit>

#include "sampling/DelayProcs2.h"
#include "sampling/ResidentMemory.h"

namespace {

std::size_t SlotsIn(std::size_t bytes)
{
    const std::size_t slots = bytes / TSampleRing::SlotBytes;
    // Rounds down to stay within the bytes: 1000 slots become 512, mask 511. A result of 0 would
    // make the mask all ones.
    return slots < 2 ? 2 : std::bit_floor(slots);
}

}  // namespace

// mask_ is declared before the arrays, so Capacity() is already valid when they are sized.
TSampleRing::TSampleRing(std::size_t bytes)
    : mask_(SlotsIn(bytes) - 1), samples_(std::make_unique_for_overwrite<TSample[]>(Capacity())),
      ticks_(std::make_unique_for_overwrite<std::int64_t[]>(Capacity()))
{
    MakeResident(samples_.get(), Capacity());
    MakeResident(ticks_.get(), Capacity() * sizeof(std::int64_t));
}

void TSampleRing::WaitForRoom(std::size_t i, const std::atomic<bool>& stop)
{
    outSeen_ = out_.load(std::memory_order_acquire);
    // With 8 slots and out at 0, slot 7 fills the ring: the wait lasts until out reaches 1.
    if (i + 1 - outSeen_ < Capacity())
        return;
    // Full: the next read waits for the writer, and its time shows the wait.
    holdBacks_.store(holdBacks_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const std::int64_t from = QueryPerformanceCounter();
    // The acquire pairs with Release's store, so the consumer has finished with a slot before it
    // is overwritten.
    while (i + 1 - (outSeen_ = out_.load(std::memory_order_acquire)) >= Capacity() &&
           !stop.load(std::memory_order_relaxed)) {
    }
    heldTicks_.store(heldTicks_.load(std::memory_order_relaxed) + QueryPerformanceCounter() - from,
                     std::memory_order_relaxed);
}
