// The sampling engine's hot paths: the sampling loop at interval 0, the trigger wait, and
// the delay's overshoot. Each figure is reported per sample (or per poll) beside the floor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/SamplingFloor.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleBuffer.h"

namespace {

constexpr std::uint32_t Status = 0x279;

std::uint8_t TrivialRead(std::uint32_t) { return 0xFF; }

void BM_Floor(benchmark::State& state)
{
    ReadTimerFrequency();
    const TPortRead read = Opaque(TrivialRead);
    for (auto _ : state)
        RunSamplingFloor(read, Status, MaxSampleCount);
    state.SetItemsProcessed(state.iterations() * MaxSampleCount);
}

void BM_SamplingLoopAtIntervalZero(benchmark::State& state)
{
    ReadTimerFrequency();
    const TPortRead read = Opaque(TrivialRead);
    const std::atomic<bool> abandon{false};
    for (auto _ : state)
        benchmark::DoNotOptimize(TakeSamples(read, Status, SampleBuffer, MaxSampleCount, 0, abandon));
    state.SetItemsProcessed(state.iterations() * MaxSampleCount);
}

// Polls a level that never comes until a second thread sets the stop flag; items are polls.
void BM_TriggerWait(benchmark::State& state)
{
    const TPortRead read = Opaque(TrivialRead);
    std::uint64_t polls = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stop = true;
        });
        polls += WaitForTrigger(read, Status, TriggerMask(3), false, stop);
        stopper.join();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(polls));
}

std::int64_t Median(std::vector<std::int64_t>& values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Median overshoot of DelayMicroseconds past the requested time, in nanoseconds and in
// counter readings. Each delay is bracketed by two readings; the median bracket of an
// empty delay (its own cost of measuring) is taken off, and the cost of one reading is
// measured in the same run.
void BM_DelayOvershoot(benchmark::State& state)
{
    ReadTimerFrequency();
    const auto microseconds = static_cast<std::int32_t>(state.range(0));
    std::vector<std::int64_t> overshoots;
    std::vector<std::int64_t> brackets;
    overshoots.reserve(1 << 16);
    brackets.reserve(1 << 16);
    for (auto _ : state) {
        const std::int64_t start = QueryPerformanceCounter();
        DelayMicroseconds(microseconds);
        const std::int64_t end = QueryPerformanceCounter();
        overshoots.push_back(end - start - std::int64_t{microseconds} * 1000);

        const std::int64_t bracketStart = QueryPerformanceCounter();
        brackets.push_back(QueryPerformanceCounter() - bracketStart);
    }
    const double median = static_cast<double>(Median(overshoots) - Median(brackets));

    constexpr int Readings = 1 << 20;
    const std::int64_t before = QueryPerformanceCounter();
    for (int i = 0; i < Readings; ++i)
        benchmark::DoNotOptimize(QueryPerformanceCounter());
    const double readingNs = static_cast<double>(QueryPerformanceCounter() - before) / Readings;

    state.counters["median_overshoot_ns"] = median;
    state.counters["counter_reading_ns"] = readingNs;
    state.counters["overshoot_in_readings"] = median / readingNs;
}

BENCHMARK(BM_Floor);
BENCHMARK(BM_SamplingLoopAtIntervalZero);
BENCHMARK(BM_TriggerWait)->UseRealTime();
BENCHMARK(BM_DelayOvershoot)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
