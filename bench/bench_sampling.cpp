// SPDX-License-Identifier: GPL-3.0-or-later
// The sampling engine's hot paths: the sampling loop at interval 0, the trigger wait, and
// the delay's overshoot. Each figure is reported per sample (or per poll) beside the floor.
// The loop and its floor run twice: with a trivial reader, and through the simulated port
// library opened by the port component as the program opens it, answering from a status
// script (no log, so no system call and no lock per read).
// The capture's loop, which records each sample's time, runs beside the window's loop in
// the same iterations; and a capture of 100,000,000 samples with their times reports its
// peak resident size beside the size of its data.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/SamplingFloor.h"
#include "sampling/ResidentMemory.h"
#include "portio/TDLPortIO.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"
#include "sampling/TCaptureRun.h"

namespace {

constexpr std::uint32_t Status = 0x279;

std::uint8_t TrivialRead(std::uint32_t) { return 0xFF; }

TPortRead Trivial() { return Opaque(TrivialRead); }

// The simulated port, opened once for the whole run of benchmarks.
class TSimulatedPort {
public:
    TSimulatedPort()
    {
        char script[] = "/tmp/vantrel-bench-status-XXXXXX";
        const int file = mkstemp(script);
        static constexpr char Tokens[] = "0x78 0xF8*3 0x00*2 0x80\n";
        if (file < 0 || write(file, Tokens, sizeof Tokens - 1) != static_cast<ssize_t>(sizeof Tokens - 1))
            std::abort();
        close(file);
        scriptPath_ = script;
        setenv("VANTREL_SIM_STATUS", script, 1);
        unsetenv("VANTREL_SIM_LOG");
        unsetenv("VANTREL_SIM_BASE");
        port_.DriverPath = VANTREL_DEMO_DIR;
        port_.OpenDriver();
        if (!port_.ActiveHW()) {
            std::fprintf(stderr, "the simulated port library in %s did not open\n", VANTREL_DEMO_DIR);
            std::abort();
        }
    }
    ~TSimulatedPort() { unlink(scriptPath_.c_str()); }

    TPortRead Read() const { return port_.ReadPortUchar(); }

private:
    std::string scriptPath_;
    TDLPortIO port_;
};

TPortRead SimulatedPort()
{
    static const TSimulatedPort port;
    return port.Read();
}

using TReader = TPortRead (*)();

void BM_Floor(benchmark::State& state, TReader reader)
{
    ReadTimerFrequency();
    const TPortRead read = reader();
    for (auto _ : state)
        RunSamplingFloor(read, Status, MaxSampleCount);
    state.SetItemsProcessed(state.iterations() * MaxSampleCount);
}

void BM_SamplingLoopAtIntervalZero(benchmark::State& state, TReader reader)
{
    ReadTimerFrequency();
    const TPortRead read = reader();
    const std::atomic<bool> abandon{false};
    for (auto _ : state)
        benchmark::DoNotOptimize(TakeSamples(read, Status, SampleBuffer, MaxSampleCount, 0, abandon));
    state.SetItemsProcessed(state.iterations() * MaxSampleCount);
}

// The window's loop and the capture's, which records each sample's time, taken turn about
// so that both see the same machine; the iteration's time is the capture's.
void BM_RecordingLoopBesideTheWindowsLoop(benchmark::State& state, TReader reader)
{
    ReadTimerFrequency();
    const TPortRead read = reader();
    const std::atomic<bool> stop{false};
    TSampleTimes times(MaxSampleCount, 0, TimerFrequency);
    std::atomic<std::size_t> progress{0};
    std::vector<std::uint8_t> samples(MaxSampleCount);
    MakeResident(samples.data(), samples.size());
    using Clock = std::chrono::steady_clock;
    Clock::duration window{};
    Clock::duration recording{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(TakeSamples(read, Status, SampleBuffer, MaxSampleCount, 0, stop));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(TakeSamples(read, Status, samples.data(), MaxSampleCount, 0, stop,
                                             TCaptureRecorder{times, progress}));
        const auto end = Clock::now();
        window += middle - start;
        recording += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    const auto perSample = [&](Clock::duration total) {
        return std::chrono::duration<double, std::nano>(total).count() /
               (static_cast<double>(state.iterations()) * MaxSampleCount);
    };
    state.counters["window_ns_per_sample"] = perSample(window);
    state.counters["recording_ns_per_sample"] = perSample(recording);
    state.counters["recording_over_window"] = perSample(recording) / perSample(window);
    state.SetItemsProcessed(state.iterations() * MaxSampleCount);
}

// Peak resident size (VmHWM) of this process, in bytes.
double PeakResidentBytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    double kilobytes = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf kB", &kilobytes) == 1)
            break;
    if (status)
        std::fclose(status);
    return kilobytes * 1024;
}

// A whole capture of the largest count, its buffer and times resident from the start.
void BM_LargestCapturePeakResident(benchmark::State& state)
{
    ReadTimerFrequency();
    for (auto _ : state) {
        TCaptureRun run({0, MaxCaptureCount, rmImmediate, FirstStatusBit, LptBase278}, Trivial());
        run.Resume();
        run.WaitFor();
        benchmark::DoNotOptimize(run.Taken());
    }
    constexpr double MB = 1024.0 * 1024.0;
    state.counters["peak_resident_MB"] = PeakResidentBytes() / MB;
    state.counters["data_MB"] = MaxCaptureCount * (1 + sizeof(std::uint32_t)) / MB;
}

void BM_TriggerWait(benchmark::State& state)
{
    const TPortRead read = Trivial();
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

// The monotonic counter with its first and last reading of a delay kept aside, so that
// the overshoot is read off the delay's own readings: how far its last reading lies past
// its first reading plus the requested time.
struct TRecordedCounter {
    static inline std::int64_t (*monotonic)() = MonotonicCounter().Read;
    static inline std::int64_t first = -1;
    static inline std::int64_t last = -1;

    static std::int64_t Read()
    {
        const std::int64_t now = monotonic();
        if (first < 0)
            first = now;
        last = now;
        return now;
    }
};

// Median overshoot of DelayMicroseconds past the requested time, in nanoseconds and in
// counter readings; the cost of one reading is measured in the same run.
void BM_DelayOvershoot(benchmark::State& state)
{
    SetCounterSource({MonotonicCounter().Frequency, TRecordedCounter::Read});
    ReadTimerFrequency();
    const auto microseconds = static_cast<std::int32_t>(state.range(0));
    std::vector<std::int64_t> overshoots;
    overshoots.reserve(1 << 16);
    for (auto _ : state) {
        TRecordedCounter::first = -1;
        DelayMicroseconds(microseconds);
        overshoots.push_back(TRecordedCounter::last - TRecordedCounter::first - std::int64_t{microseconds} * 1000);
    }
    const double median = static_cast<double>(Median(overshoots));

    constexpr int Readings = 1 << 20;
    const std::int64_t before = QueryPerformanceCounter();
    for (int i = 0; i < Readings; ++i)
        benchmark::DoNotOptimize(QueryPerformanceCounter());
    const double readingNs = static_cast<double>(QueryPerformanceCounter() - before) / Readings;
    SetCounterSource(MonotonicCounter());

    state.counters["median_overshoot_ns"] = median;
    state.counters["counter_reading_ns"] = readingNs;
    state.counters["overshoot_in_readings"] = median / readingNs;
}

BENCHMARK_CAPTURE(BM_Floor, trivial_reader, Trivial);
BENCHMARK_CAPTURE(BM_SamplingLoopAtIntervalZero, trivial_reader, Trivial);
BENCHMARK_CAPTURE(BM_Floor, simulated_port, SimulatedPort);
BENCHMARK_CAPTURE(BM_SamplingLoopAtIntervalZero, simulated_port, SimulatedPort);
BENCHMARK_CAPTURE(BM_RecordingLoopBesideTheWindowsLoop, trivial_reader, Trivial)->UseManualTime();
BENCHMARK_CAPTURE(BM_RecordingLoopBesideTheWindowsLoop, simulated_port, SimulatedPort)->UseManualTime();
BENCHMARK(BM_TriggerWait)->UseRealTime();
BENCHMARK(BM_DelayOvershoot)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_LargestCapturePeakResident)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
