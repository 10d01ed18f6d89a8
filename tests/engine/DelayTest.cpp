// SPDX-License-Identifier: GPL-3.0-or-later
// The delay's arithmetic, against a scripted counter, and its abandon on the real one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sampling/DelayProcs2.h"
#include "sampling/SampleBuffer.h"

namespace {

// A counter that answers S first, then S + k - 1, S + k, S + k + 1, ... so that the number
// of readings a delay makes tells exactly how many ticks it waited for: one reading means
// none, three mean exactly k.
struct ProbeCounter {
    static inline std::int64_t frequency = 0;
    static inline std::int64_t start = 0;
    static inline std::int64_t probe = 0;
    static inline int readings = 0;

    static std::int64_t Frequency() { return frequency; }
    static std::int64_t Read()
    {
        const int n = readings++;
        return n == 0 ? start : start + probe - 2 + n;
    }
};

class DelayArithmetic : public ::testing::Test {
protected:
    void SetUp() override { SetCounterSource({ProbeCounter::Frequency, ProbeCounter::Read}); }
    void TearDown() override
    {
        SetCounterSource(MonotonicCounter());
        ReadTimerFrequency();
    }

    // Runs one delay and returns the readings it took with the probe set at `ticks`.
    int ReadingsFor(std::int64_t frequency, std::int32_t microseconds, std::int64_t ticks)
    {
        ProbeCounter::frequency = frequency;
        ProbeCounter::start = 1000000007;  // a counter that has run for a second
        ProbeCounter::probe = ticks;
        ProbeCounter::readings = 0;
        ReadTimerFrequency();
        DelayMicroseconds(microseconds);
        return ProbeCounter::readings;
    }
};

struct WaitCase {
    const char* what;
    std::int64_t frequency;
    std::int32_t microseconds;
    std::int64_t ticks;  // expected ticks waited
};

TEST_F(DelayArithmetic, WaitsTheTruncatedTickCount)
{
    const WaitCase cases[] = {
        {"3.5 ticks per us, 3 us: 10.5 truncated", 3500000, 3, 10},
        {"1 GHz, 1 us", 1000000000, 1, 1000},
        {"1 GHz, the longest interval (50 s)", 1000000000, 50000000, 50000000000},
        {"3.5 ticks per us, the longest interval", 3500000, 50000000, 175000000},
        {"a counter of 0.75 ticks per us, 3 us", 750000, 3, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadingsFor(c.frequency, c.microseconds, c.ticks), 3) << c.what;
}

TEST_F(DelayArithmetic, ReturnsAfterOneReadingWhenNoTickIsDue)
{
    const WaitCase cases[] = {
        {"a counter slower than one tick per us, 1 us", 999999, 1, 0},
        {"zero microseconds", 1000000000, 0, 0},
        {"a negative count", 1000000000, -5, 0},
        {"the most negative count", 1000000000, INT32_MIN, 0},
        {"zero frequency", 0, 50000000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadingsFor(c.frequency, c.microseconds, c.ticks), 1) << c.what;
}

TEST_F(DelayArithmetic, ZeroFrequencyUntilTheFrequencyIsRead)
{
    // A fresh process has never read it; every read sets it from the counter source.
    ProbeCounter::frequency = 42;
    ReadTimerFrequency();
    EXPECT_EQ(TimerFrequency, 42);
}

TEST(DelayOnTheMonotonicCounter, WaitsAtLeastTheRequestedTime)
{
    ReadTimerFrequency();
    ASSERT_EQ(TimerFrequency, 1000000000);
    const auto before = std::chrono::steady_clock::now();
    DelayMicroseconds(2000);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(2000));
}

TEST(DelayOnTheMonotonicCounter, AnAbandonEndsALongDelayPromptly)
{
    ReadTimerFrequency();
    std::atomic<bool> abandon{false};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        DelayMicroseconds(MaxInterval, abandon);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    const auto abandonedAt = std::chrono::steady_clock::now();
    abandon = true;
    waiter.join();
    // The delay is 50 s; a busy machine may hold the waiter back a while, never that long.
    EXPECT_LT(std::chrono::steady_clock::now() - abandonedAt, std::chrono::seconds(10));
}

}  // namespace
