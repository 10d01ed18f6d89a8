// SPDX-License-Identifier: GPL-3.0-or-later
// The logic analyzer's trigger wait beside the two loops it is held to, taken turn about
// (ABAB) in one run so that both sides see the same machine; min, median and max of each.
//
//   1. Reads per second of the wait for a three-condition pattern keeping a pre-trigger
//      ring, beside the window's single-bit wait (tight polling), through the same reader:
//      each wait ends at the same read. Beside them, the capture's sampling loop at interval
//      0, which like the ring wait reads the counter once a read (each read's time): the
//      floor of any wait that keeps its reads' times.
//   2. The period of the ring wait at an interval beside the capture's sampling loop's at
//      the same interval.
//
// The reader is a counter of its own calls: cheap, so that what is measured is the loops.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "sampling/DelayProcs2.h"
#include "sampling/PretriggerRing.h"
#include "sampling/ResidentMemory.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"
#include "sampling/TCaptureRun.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t Status = 0x379;
constexpr int Rounds = 15;

// Reads 0xFF until read number `TriggerAt` (from 1), which reads 0x10: /ERROR 0, ONLINE 1
// and BUSY fallen, ending both waits there.
struct TCountingPort {
    static inline std::uint64_t reads = 0;
    static inline std::uint64_t triggerAt = 0;
    static std::uint8_t Read(std::uint32_t)
    {
        return ++reads == triggerAt ? 0x10 : 0xFF;
    }
    static void Arm(std::uint64_t at)
    {
        reads = 0;
        triggerAt = at;
    }
};

TPortRead Reader()
{
    TPortRead read = TCountingPort::Read;
    benchmark::DoNotOptimize(read);
    return read;
}

struct TSpread {
    double min, median, max;
};

TSpread Spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

void Print(const char* what, const char* unit, const TSpread& s)
{
    std::printf("  %-44s min %10.2f  median %10.2f  max %10.2f %s\n", what, s.min, s.median, s.max, unit);
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// /ERROR at 0, ONLINE at 1, BUSY falling: as --triggers /ERROR=0,ONLINE=1,BUSY=f gives it.
const TTriggerPattern ThreeConditions{0x18, 0x10, 0, 0x80, 0};

double ReadsPerSecondOfTheOldWait(TPortRead read, std::uint64_t reads)
{
    const std::atomic<bool> stop{false};
    TCountingPort::Arm(reads);
    const auto start = Clock::now();
    benchmark::DoNotOptimize(WaitForTrigger(read, Status, TriggerMask(3), false, stop));
    return static_cast<double>(TCountingPort::reads) / Seconds(Clock::now() - start);
}

// The wait as the capture's run makes it: the ring, and the count of reads judged.
double PatternWait(TPortRead read, std::uint64_t reads, std::int32_t interval, TPretriggerRing& ring)
{
    const std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> judged{0};
    TCountingPort::Arm(reads);
    const auto start = Clock::now();
    const TPatternRead met = WaitForPattern(read, Status, ThreeConditions, interval, stop,
                                            [&](std::uint8_t value, std::int64_t tick) {
                                                ring.Keep(value, tick);
                                                judged.store(judged.load(std::memory_order_relaxed) + 1,
                                                             std::memory_order_relaxed);
                                            });
    const double seconds = Seconds(Clock::now() - start);
    if (!met.Met || TCountingPort::reads != reads)
        std::abort();
    return seconds;
}

void ReadsPerSecond()
{
    constexpr std::uint64_t Reads = 4'000'000;
    const TPortRead read = Reader();
    TPretriggerRing ring(100'000);
    constexpr std::size_t Samples = 1'000'000;
    TSampleTimes times(Samples, 0, TimerFrequency);
    std::atomic<std::size_t> progress{0};
    const auto samples = std::make_unique<std::uint8_t[]>(Samples);
    MakeResident(samples.get(), Samples);
    const std::atomic<bool> stop{false};
    std::vector<double> old, pattern, sampling;
    for (int round = 0; round < Rounds; ++round) {
        old.push_back(ReadsPerSecondOfTheOldWait(read, Reads) / 1e6);
        pattern.push_back(static_cast<double>(Reads) / PatternWait(read, Reads, 0, ring) / 1e6);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(
            TakeSamples(read, Status, samples.get(), Samples, 0, stop, TCaptureRecorder{times, progress}));
        sampling.push_back(static_cast<double>(Samples) / Seconds(Clock::now() - start) / 1e6);
    }
    std::printf("wait reads per second, %llu reads a wait, %d rounds each, ABAB:\n",
                static_cast<unsigned long long>(Reads), Rounds);
    const TSpread a = Spread(old), b = Spread(pattern);
    Print("single-bit wait (tight polling)", "M/s", a);
    Print("three conditions, pre-trigger ring of 100000", "M/s", b);
    Print("capture's sampling loop at interval 0", "M/s", Spread(sampling));
    std::printf("  pattern over single-bit (medians): %.3fx (at least 0.8x)\n", b.median / a.median);
    std::printf("  pattern over the sampling loop (medians): %.3fx\n", b.median / Spread(sampling).median);
}

void PeriodAtAnInterval(std::int32_t interval)
{
    constexpr std::size_t Count = 20'000;
    const TPortRead read = Reader();
    TPretriggerRing ring(Count);
    TSampleTimes times(Count, interval, TimerFrequency);
    std::atomic<std::size_t> progress{0};
    const auto samples = std::make_unique<std::uint8_t[]>(Count);
    MakeResident(samples.get(), Count);
    const std::atomic<bool> stop{false};
    std::vector<double> sampling, wait;
    for (int round = 0; round < Rounds; ++round) {
        TCountingPort::Arm(0);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(
            TakeSamples(read, Status, samples.get(), Count, interval, stop, TCaptureRecorder{times, progress}));
        sampling.push_back(Seconds(Clock::now() - start) / Count * 1e6);
        wait.push_back(PatternWait(read, Count, interval, ring) / Count * 1e6);
    }
    std::printf("period at --interval %d, %zu reads a run, %d rounds each, ABAB:\n", interval, Count, Rounds);
    const TSpread a = Spread(sampling), b = Spread(wait);
    Print("capture's sampling loop", "us", a);
    Print("ring wait, three conditions", "us", b);
    std::printf("  ring wait over sampling loop (medians): %.3fx (at most 1.1x)\n", b.median / a.median);
}

}  // namespace

int main()
{
    ReadTimerFrequency();
    ReadsPerSecond();
    PeriodAtAnInterval(10);
    return 0;
}
