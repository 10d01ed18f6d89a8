// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time of each sample of a capture, at four bytes a sample.
//
// The sampling loop records, for sample i, the counter reading that the delay after the
// sample's read makes first; no extra reading is taken. Only the low 32 bits of each tick
// are kept. Every delay waits at least its interval, so the gap between two samples is
// never below a minimum (the interval's ticks, less one for the delay's rounding), and the
// full gap follows from the low bits as long as it exceeds that minimum by less than 2^32
// ticks (4.29 s on the nanosecond counter). A longer
// gap (a stopped process, a suspended machine) is noted aside in full, for the first
// LongGapCapacity of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

class TSampleTimes {
public:
    // Room for `count` samples taken with delays of `interval` µs on a counter of
    // `frequency` ticks per second. Every page is touched (and locked where the process
    // may) here, so that recording takes no page fault.
    TSampleTimes(std::size_t count, std::int32_t interval, std::int64_t frequency);

    std::size_t Capacity() const { return capacity_; }

    // Makes the room ready for a new run at `interval` µs: what the last run noted is
    // forgotten, and its times are overwritten as the new run records them.
    void Restart(std::int32_t interval);

    // The sampling loop's store: one per sample, for i = 0, 1, 2, ... in turn.
    void Record(std::size_t i, std::int64_t tick)
    {
        ticks_[i] = static_cast<std::uint32_t>(tick);
        if (i > 0 && static_cast<std::uint64_t>(tick - last_ - minimumGap_) > MaxExcessTicks) [[unlikely]]
            NoteLongGap(i, tick - last_);
        last_ = tick;
    }

    // A run whose first samples are a lead-in recorded after the sampling (the reads kept
    // before a trigger, which the sampler does not stop to copy): the sampling records from
    // the lead-in's length on, its first gap measured from `lastTick`, the lead-in's last.
    void FollowLeadIn(std::int64_t lastTick) { last_ = lastTick; }
    // Then, once the sampling is over, the lead-in's ticks as samples 0, 1, ..., in order;
    // the gaps noted aside stay in the order of their samples.
    template <class ForEachTick>
    void RecordLeadIn(ForEachTick&& forEachTick);

    // The samples' times in nanoseconds since sample 0, one after another from sample 0:
    // for a reader that takes them at its own pace.
    class TNanosecondsWalk {
    public:
        explicit TNanosecondsWalk(const TSampleTimes& times) : times_(times) {}
        // The time of the next sample, which must have been recorded.
        std::uint64_t Next();

    private:
        const TSampleTimes& times_;
        std::size_t i_ = 0;
        std::size_t nextLongGap_ = 0;
        std::uint64_t elapsed_ = 0;  // ticks since sample 0
    };

    // Calls visit(i, nanoseconds since sample 0) for samples 0 to taken - 1, in order.
    template <class Visit>
    void ForEachNanoseconds(std::size_t taken, Visit&& visit) const;

    // The first sample whose time is not known because more than LongGapCapacity gaps
    // before it were too long for the low bits; nothing when every time is known.
    std::optional<std::size_t> FirstUnknownTime() const;

    static constexpr std::size_t LongGapCapacity = 64;

private:
    static constexpr std::uint64_t MaxExcessTicks = 0xFFFFFFFFu;

    struct TLongGap {
        std::size_t Index;   // the sample after the gap
        std::int64_t Ticks;  // the whole gap
    };

    void NoteLongGap(std::size_t i, std::int64_t gap);
    std::uint64_t Nanoseconds(std::uint64_t ticks) const;

    std::size_t capacity_;
    std::int64_t frequency_;
    std::int64_t minimumGap_;
    std::unique_ptr<std::uint32_t[]> ticks_;
    std::int64_t last_ = 0;  // the full tick of the last sample recorded
    std::array<TLongGap, LongGapCapacity> longGaps_{};
    std::size_t longGapCount_ = 0;                 // those kept in longGaps_
    std::optional<std::size_t> firstLostLongGap_;  // the first that did not fit
};

inline std::uint64_t TSampleTimes::TNanosecondsWalk::Next()
{
    const std::size_t i = i_++;
    if (nextLongGap_ < times_.longGapCount_ && times_.longGaps_[nextLongGap_].Index == i) {
        elapsed_ += static_cast<std::uint64_t>(times_.longGaps_[nextLongGap_++].Ticks);
    } else if (i > 0) {
        // Modulo 2^32 the low bits give the gap above the minimum exactly.
        const std::uint32_t above =
            times_.ticks_[i] - times_.ticks_[i - 1] - static_cast<std::uint32_t>(times_.minimumGap_);
        elapsed_ += static_cast<std::uint64_t>(times_.minimumGap_) + above;
    }
    return times_.Nanoseconds(elapsed_);
}

template <class Visit>
void TSampleTimes::ForEachNanoseconds(std::size_t taken, Visit&& visit) const
{
    TNanosecondsWalk walk(*this);
    for (std::size_t i = 0; i < taken; ++i)
        visit(i, walk.Next());
}

template <class ForEachTick>
void TSampleTimes::RecordLeadIn(ForEachTick&& forEachTick)
{
    const std::array<TLongGap, LongGapCapacity> sampled = longGaps_;
    const std::size_t sampledCount = longGapCount_;
    const std::optional<std::size_t> sampledLost = firstLostLongGap_;
    longGapCount_ = 0;
    firstLostLongGap_.reset();
    std::size_t i = 0;
    forEachTick([&](std::int64_t tick) { Record(i++, tick); });
    for (std::size_t k = 0; k < sampledCount; ++k)
        NoteLongGap(sampled[k].Index, sampled[k].Ticks);
    if (!firstLostLongGap_)
        firstLostLongGap_ = sampledLost;
}
