// SPDX-License-Identifier: GPL-3.0-or-later
// The ring between a recording's sampling thread and its writer, with real threads on both
// sides: every slot arrives once, in order, however the two paces differ, and a full ring
// holds the producer back (counted) rather than overwrite.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sampling/SampleRing.h"

namespace {

// Fills `ring` with `count` slots (byte i % 251, tick 3 i) on a thread of its own while this
// one drains it, `pause` after each batch taken; returns what was drained.
std::vector<std::pair<std::uint8_t, std::int64_t>> PassThrough(TSampleRing& ring, std::size_t count,
                                                               std::chrono::microseconds pause)
{
    const std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (std::size_t i = 0; i < count; ++i) {
            ring.Slots()[i] = static_cast<std::uint8_t>(i % 251);
            ring.Record(i, static_cast<std::int64_t>(3 * i), stop);
        }
        ring.End();
    });
    std::vector<std::pair<std::uint8_t, std::int64_t>> drained;
    for (;;) {
        const bool ended = ring.Ended();
        const std::size_t readable = ring.Readable();
        if (readable == 0 && ended)
            break;
        for (std::uint64_t i = ring.Read(); i < ring.Read() + readable; ++i)
            drained.emplace_back(ring.SampleAt(i), ring.TickAt(i));
        ring.Release(readable);
        std::this_thread::sleep_for(pause);
    }
    producer.join();
    return drained;
}

TEST(SampleRing, EverySlotArrivesOnceInOrderAndAFullRingHoldsTheProducerBack)
{
    const struct {
        const char* what;
        std::chrono::microseconds pause;
        bool heldBack;
    } cases[] = {
        {"a writer that keeps pace", std::chrono::microseconds(0), false},
        {"a writer that falls behind", std::chrono::microseconds(2000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSampleRing ring(std::size_t{1} << 20);
        ASSERT_EQ(ring.Capacity(), std::size_t{1} << 16);   // twelve bytes a slot, a power of two
        const std::size_t count = 8 * ring.Capacity() + 5;  // the indices go round the ring
        const auto drained = PassThrough(ring, count, c.pause);
        ASSERT_EQ(drained.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(drained[i].first, i % 251) << i;
            ASSERT_EQ(drained[i].second, static_cast<std::int64_t>(3 * i)) << i;
        }
        if (c.heldBack) {
            EXPECT_GT(ring.HoldBacks(), 0u);
        }
    }
}

}  // namespace
