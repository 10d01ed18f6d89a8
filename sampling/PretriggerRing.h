// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The last P reads of a trigger wait with their times, kept in a ring of fixed capacity
// that is allocated and made resident before the wait: keeping a read allocates nothing
// and takes no lock. Used by the waiting thread alone; read out once the wait is over.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sampling/SampleLines.h"

class TPretriggerRing {
public:
    explicit TPretriggerRing(std::size_t capacity);

    std::size_t Capacity() const { return capacity_; }
    // The reads kept: all made so far until the ring is full, then its capacity.
    std::size_t Count() const { return count_; }

    // The oldest kept read's tick; only when Count() is not 0.
    std::int64_t OldestTick() const { return ticks_[count_ < capacity_ ? 0 : next_]; }

    // The newest kept read's tick; only when Count() is not 0.
    std::int64_t NewestTick() const { return ticks_[next_ == 0 ? capacity_ - 1 : next_ - 1]; }

    // Keeps a read and its counter tick, in place of the oldest once the ring is full.
    void Keep(TSample read, std::int64_t tick)
    {
        if (capacity_ == 0)
            return;
        reads_[next_] = read;
        ticks_[next_] = tick;
        next_ = next_ + 1 == capacity_ ? 0 : next_ + 1;
        if (count_ < capacity_)
            ++count_;
    }

    // Calls visit(read, tick) for the kept reads, the oldest first.
    template <class Visit>
    void ForEachOldestFirst(Visit&& visit) const
    {
        std::size_t at = count_ < capacity_ ? 0 : next_;
        for (std::size_t i = 0; i < count_; ++i) {
            visit(reads_[at], ticks_[at]);
            at = at + 1 == capacity_ ? 0 : at + 1;
        }
    }

private:
    std::size_t capacity_;
    std::unique_ptr<TSample[]> reads_;
    std::unique_ptr<std::int64_t[]> ticks_;
    std::size_t next_ = 0;  // where the next read goes
    std::size_t count_ = 0;
};
