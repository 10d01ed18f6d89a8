// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ring between a recording's sampling thread and its writer: each read and its time.
//
// One producer (the sampling thread) and one consumer (the writer), as the kernel's kfifo:
// two indices that only grow, each written by one side alone and read by the other, masked
// on use; the capacity is a power of two, so that in - out is the fill even across the
// indices' wrap.
//
//   the producer writes  Slots()[i] and Record(i, tick) for i == in, then publishes in + 1
//                        with release; it reads out with acquire to see the room, and only
//                        when the last out it saw leaves none (out's cache line stays put)
//   the consumer reads   slots [out, in) after an acquire of in, then gives them back by
//                        storing out with release
//
// The producer never overwrites an unread slot: when the ring is full it waits for room
// (a hold-back, counted with its time), and that wait is a gap in the times like any
// stall. Nothing here allocates after the constructor, which makes every page resident.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sampling/PretriggerRing.h"
#include "sampling/SampleLines.h"

class TSampleRing {
public:
    // Each slot: a sample read and its counter reading.
    static constexpr std::size_t SlotBytes = sizeof(TSample) + sizeof(std::int64_t);

    // The most slots, a power of two, that `bytes` holds (at least 2). Raises
    // std::bad_alloc when they cannot be had.
    explicit TSampleRing(std::size_t bytes);

    std::size_t Capacity() const { return mask_ + 1; }

    // The sampling loop's buffer: its sample i is the recording's sample first + i, masked on use.
    struct TSlots {
        TSample* Samples;
        std::size_t Mask;
        std::size_t First;
        TSample& operator[](std::size_t i) const { return Samples[(First + i) & Mask]; }
    };
    TSlots Slots(std::size_t first = 0) { return {samples_.get(), mask_, first}; }

    // Producer: the time of slot i (== the published count), then publishes it and waits
    // until a slot is free for the next read or `stop` is set; after a stop the ring may be
    // full, and the producer records no further slot (TakeSamples ends at that sample).
    void Record(std::size_t i, std::int64_t tick, const std::atomic<bool>& stop)
    {
        ticks_[i & mask_] = tick;
        in_.store(i + 1, std::memory_order_release);
        if (i + 1 - outSeen_ >= Capacity()) [[unlikely]]
            WaitForRoom(i, stop);
    }
    // Producer: no more slots follow.
    void End() { ended_.store(true, std::memory_order_release); }
    // Producer, before its first Record or its End: reads that come before slot 0, kept in a
    // ring of their own that the producer no longer writes (a trigger's pre-trigger reads).
    // Handing them over costs the producer nothing, so that the read after them follows at
    // its interval; the consumer takes them before slot 0.
    void Precede(const TPretriggerRing& reads) { leadIn_ = &reads; }

    // Consumer: slots [Read(), Read() + Readable()) may be read; Ended() before Readable()
    // tells that none will follow those.
    std::uint64_t Read() const { return out_.load(std::memory_order_relaxed); }
    std::size_t Readable() const
    {
        return static_cast<std::size_t>(in_.load(std::memory_order_acquire) - out_.load(std::memory_order_relaxed));
    }
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // Consumer, once Readable() has been above 0 or Ended() true: the reads before slot 0, or null.
    const TPretriggerRing* LeadIn() const { return leadIn_; }
    TSample SampleAt(std::uint64_t i) const { return samples_[i & mask_]; }
    std::int64_t TickAt(std::uint64_t i) const { return ticks_[i & mask_]; }
    void Release(std::size_t count)
    {
        out_.store(out_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

    // Any thread, for the progress line and the summary.
    std::uint64_t Published() const { return in_.load(std::memory_order_relaxed); }
    // out_ first: the in_ read after it is never older than the one the consumer saw before
    // it gave those slots back, so the fill never reads below 0.
    std::size_t Fill() const
    {
        const std::uint64_t out = out_.load(std::memory_order_acquire);
        return static_cast<std::size_t>(in_.load(std::memory_order_relaxed) - out);
    }
    std::uint64_t HoldBacks() const { return holdBacks_.load(std::memory_order_relaxed); }
    std::int64_t HeldTicks() const { return heldTicks_.load(std::memory_order_relaxed); }

private:
    void WaitForRoom(std::size_t i, const std::atomic<bool>& stop);

    std::size_t mask_;
    std::unique_ptr<TSample[]> samples_;
    std::unique_ptr<std::int64_t[]> ticks_;
    alignas(64) std::atomic<std::uint64_t> in_{0};  // the producer's
    std::uint64_t outSeen_ = 0;  // the producer's last look at out_, which it reads again only when that looks full
    alignas(64) std::atomic<std::uint64_t> out_{0};  // the consumer's
    const TPretriggerRing* leadIn_ = nullptr;        // set before the release of in_ or ended_
    alignas(64) std::atomic<bool> ended_{false};
    std::atomic<std::uint64_t> holdBacks_{0};
    std::atomic<std::int64_t> heldTicks_{0};
};

// The recording's sampling-loop recorder: each sample into the ring, and the count taken
// for the progress display.
struct TRingRecorder {
    TSampleRing& Ring;
    const std::atomic<bool>& Stop;
    std::size_t First;  // the slot of the loop's sample 0

    void operator()(std::size_t i, std::int64_t tick) const { Ring.Record(First + i, tick, Stop); }
};
