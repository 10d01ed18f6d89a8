#pragma once
// The time of each sample of a capture, at four bytes a sample.
//
// The sampling loop records, for sample i, the counter reading that the delay after the
// sample's read makes first; no extra reading is taken. Only the low 32 bits of each tick
// are kept. Every delay waits at least its interval, so the gap between two samples is
// never below MinimumGapTicks, and the full gap is recovered exactly as long as it exceeds
// that minimum by less than 2^32 ticks (4.29 s on the nanosecond counter).

#include <cstddef>
#include <cstdint>
#include <memory>

class TSampleTimes {
public:
    // Room for `count` samples taken with delays of `interval` µs on a counter of
    // `frequency` ticks per second. Every page is touched (and locked where the process
    // may) here, so that recording takes no page fault.
    TSampleTimes(std::size_t count, std::int32_t interval, std::int64_t frequency);

    std::size_t Capacity() const { return capacity_; }

    // The sampling loop's store: one per sample.
    void Record(std::size_t i, std::int64_t tick) { ticks_[i] = static_cast<std::uint32_t>(tick); }

    // Calls visit(i, nanoseconds since sample 0) for samples 0 to taken - 1, in order.
    template <class Visit>
    void ForEachNanoseconds(std::size_t taken, Visit&& visit) const;

    // The least number of ticks between two recorded samples.
    std::int64_t MinimumGapTicks() const { return minimumGap_; }

private:
    std::uint64_t Nanoseconds(std::uint64_t ticks) const;

    std::size_t capacity_;
    std::int64_t frequency_;
    std::int64_t minimumGap_;
    std::unique_ptr<std::uint32_t[]> ticks_;
};

template <class Visit>
void TSampleTimes::ForEachNanoseconds(std::size_t taken, Visit&& visit) const
{
    std::uint64_t elapsed = 0;  // ticks since sample 0
    for (std::size_t i = 0; i < taken; ++i) {
        if (i > 0) {
            // Modulo 2^32 the low bits give the gap above the minimum exactly.
            const std::uint32_t above = ticks_[i] - ticks_[i - 1] - static_cast<std::uint32_t>(minimumGap_);
            elapsed += static_cast<std::uint64_t>(minimumGap_) + above;
        }
        visit(i, Nanoseconds(elapsed));
    }
}
