// SPDX-License-Identifier: GPL-3.0-or-later
// The logic analyzer's trigger wait beside the two loops it is held to, taken turn about
// (ABAB) in one run so that both sides see the same machine; min, median and max of each.
//
//   1. Reads per second of the wait for a three-condition pattern keeping a pre-trigger
//      ring, beside the capture's sampling loop at interval 0, which like the ring wait
//      reads the counter once a read (each read's time): the floor of any wait that keeps
//      its reads' times (goal at least 0.95 of it). Beside them, for information, the
//      window's single-bit wait (tight polling) through the same reader, each wait ending at
//      the same read: it keeps no times, so against this reader, far cheaper than a port's
//      read, it runs several times faster; against a real port's read the two come together,
//      which only the benchmark on a port can show.
//   2. The period of the ring wait at an interval beside the capture's sampling loop's at
//      the same interval.
//
// The reader is a counter of its own calls: cheap, so that what is measured is the loops.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/SideBySide.h"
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
    static std::uint8_t Read(std::uint32_t) { return ++reads == triggerAt ? 0x10 : 0xFF; }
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
    const TPatternRead met =
        WaitForPattern(read, Status, ThreeConditions, interval, stop, [&](TSample value, std::int64_t tick) {
            ring.Keep(value, tick);
            judged.store(judged.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
    const std::vector<TSpread> spreads =
        Interleave(Rounds, {[&] { return ReadsPerSecondOfTheOldWait(read, Reads) / 1e6; },
                            [&] { return static_cast<double>(Reads) / PatternWait(read, Reads, 0, ring) / 1e6; },
                            [&] {
                                const double seconds =
                                    ElapsedNs([&] {
                                        benchmark::DoNotOptimize(TakeSamples(read, Status, samples.get(), Samples, 0,
                                                                             stop, TCaptureRecorder{times, progress}));
                                    }) /
                                    1e9;
                                return static_cast<double>(Samples) / seconds / 1e6;
                            }});
    const TSide pattern{"three conditions, pre-trigger ring of 100000", spreads[1]};
    Report({"trigger/pattern_wait/beside_sampling",
            "M/s",
            pattern,
            {"capture's sampling loop at interval 0", spreads[2]},
            RatioAtLeast(0.95)});
    Report({"trigger/pattern_wait/reads",
            "M/s",
            pattern,
            {"single-bit wait (tight polling)", spreads[0]},
            InformationOnly});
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
    const std::vector<TSpread> spreads = Interleave(
        Rounds, {[&] {
                     TCountingPort::Arm(0);
                     return ElapsedNs([&] {
                                benchmark::DoNotOptimize(TakeSamples(read, Status, samples.get(), Count, interval, stop,
                                                                     TCaptureRecorder{times, progress}));
                            }) /
                            Count / 1e3;
                 },
                 [&] { return PatternWait(read, Count, interval, ring) / Count * 1e6; }});
    Report({"trigger/ring_wait/period_at_" + std::to_string(interval) + "us",
            "us",
            {"ring wait, three conditions", spreads[1]},
            {"capture's sampling loop", spreads[0]},
            RatioAtMost(1.1)});
}

}  // namespace

int main()
{
    ReadTimerFrequency();
    ReadsPerSecond();
    PeriodAtAnInterval(10);
    return 0;
}
