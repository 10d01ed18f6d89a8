// SPDX-License-Identifier: GPL-3.0-or-later
// The first capture into a buffer whose pages nothing has touched yet, beside a later one.
// Each page the sampling loop touches first costs it a page fault inside one sample's gap;
// a buffer made resident beforehand (as the window does with SampleBuffer at start-up)
// takes none. Figures, for a 65535-sample run at interval 0: the page faults it takes, the
// largest gap between two successive reads, and the largest gap before a read whose sample
// is the first of a page, where a fault lands. A gap is the median over the runs of each
// run's largest, so that the machine's own stalls (a shared VM stalls 10-70 us now and then)
// weigh less. The floor is a later run into a buffer that earlier runs have already touched.

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sampling/DelayProcs2.h"
#include "sampling/ResidentMemory.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleBuffer.h"

namespace {

constexpr std::uint32_t Status = 0x279;

// The counter reading at each read of a run, kept resident so that keeping them costs no fault.
std::int64_t readTimes[MaxSampleCount];
std::uint32_t readCount = 0;

std::uint8_t TimedRead(std::uint32_t)
{
    readTimes[readCount++] = QueryPerformanceCounter();
    return 0x5A;
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A buffer of its own, fresh from the system: no page of it has been touched.
std::uint8_t* FreshBuffer()
{
    void* memory = mmap(nullptr, SampleBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        std::abort();
    return static_cast<std::uint8_t*>(memory);
}

// The largest gap of each run and the faults of all of them.
struct TRunFigures {
    std::vector<double> LargestGapsUs;
    std::vector<double> LargestPageStartGapsUs;
    double Faults = 0;
};

double Microseconds(std::int64_t ticks)
{
    return static_cast<double>(ticks) * 1e6 / static_cast<double>(TimerFrequency);
}

double Median(std::vector<double>& values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// One run of MaxSampleCount samples at interval 0 into `buffer`.
void MeasureRun(benchmark::State& state, std::uint8_t* buffer, TRunFigures& figures)
{
    static const std::atomic<bool> never{false};
    readCount = 0;
    const long faultsBefore = MinorFaults();
    TakeSamples(TimedRead, Status, buffer, MaxSampleCount, 0, never);
    figures.Faults += static_cast<double>(MinorFaults() - faultsBefore);
    // Sample i is stored between read i and read i + 1.
    const auto page = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
    std::int64_t largest = 0, largestAtPageStart = 0;
    for (std::uint32_t i = 1; i < readCount; ++i) {
        const std::int64_t gap = readTimes[i] - readTimes[i - 1];
        largest = std::max(largest, gap);
        if ((i - 1) % page == 0)
            largestAtPageStart = std::max(largestAtPageStart, gap);
    }
    figures.LargestGapsUs.push_back(Microseconds(largest));
    figures.LargestPageStartGapsUs.push_back(Microseconds(largestAtPageStart));
    benchmark::DoNotOptimize(buffer);
    state.SetItemsProcessed(state.items_processed() + MaxSampleCount);
}

enum class TBuffer { Untouched, MadeResident, UsedBefore };

void Report(benchmark::State& state, TRunFigures& figures)
{
    state.counters["largest_gap_us"] = Median(figures.LargestGapsUs);
    state.counters["page_start_gap_us"] = Median(figures.LargestPageStartGapsUs);
    state.counters["faults_per_run"] = benchmark::Counter(figures.Faults, benchmark::Counter::kAvgIterations);
}

template <TBuffer Kind>
void BM_FirstRun(benchmark::State& state)
{
    ReadTimerFrequency();
    MakeResident(readTimes, sizeof readTimes);
    TRunFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        std::uint8_t* buffer = FreshBuffer();
        if (Kind == TBuffer::MadeResident)
            MakeResident(buffer, SampleBufferSize);
        state.ResumeTiming();
        MeasureRun(state, buffer, figures);
        state.PauseTiming();
        munmap(buffer, SampleBufferSize);
        state.ResumeTiming();
    }
    Report(state, figures);
}

// The floor: every run after the first into the same buffer.
void BM_LaterRun(benchmark::State& state)
{
    ReadTimerFrequency();
    MakeResident(readTimes, sizeof readTimes);
    std::uint8_t* buffer = FreshBuffer();
    TRunFigures first;
    MeasureRun(state, buffer, first);  // not counted
    TRunFigures figures;
    for (auto _ : state)
        MeasureRun(state, buffer, figures);
    Report(state, figures);
    munmap(buffer, SampleBufferSize);
}

}  // namespace

BENCHMARK(BM_FirstRun<TBuffer::Untouched>)->Name("FirstRun/untouched_buffer")->Iterations(51);
BENCHMARK(BM_FirstRun<TBuffer::MadeResident>)->Name("FirstRun/buffer_made_resident")->Iterations(51);
BENCHMARK(BM_LaterRun)->Name("LaterRun/floor")->Iterations(51);

BENCHMARK_MAIN();
