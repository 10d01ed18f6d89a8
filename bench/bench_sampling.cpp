// SPDX-License-Identifier: GPL-3.0-or-later
// The sampling engine's hot paths, each measured turn about with its floor
// (bench/SideBySide.h): the window's sampling loop at interval 0 beside the floor loop (per
// sample, one call through the port reader and one counter reading), and the capture's
// loop, which records each sample's time, beside the window's loop; the capture's loop with
// two and three register reads a sample beside its loop of one and the added calls through
// the reader (at most 1.05 of them); the trigger wait's polls
// per second beside the floor loop's turns; the delay's overshoot beside one counter
// reading. The loops run twice: with a trivial reader, and through the simulated port
// library opened by the port component as the program opens it, answering from a status
// script (no log, so no system call and no lock per read). A capture of 100,000,000
// samples with their times reports its peak resident size beside the size of its data.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/SamplingFloor.h"
#include "bench/SideBySide.h"
#include "portio/TDLPortIO.h"
#include "sampling/ResidentMemory.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"
#include "sampling/TCaptureRun.h"
#include "sampling/TThreadMy.h"

namespace {

constexpr std::uint32_t Status = 0x279;

std::uint8_t TrivialRead(std::uint32_t)
{
    return 0xFF;
}

TPortRead Trivial()
{
    return Opaque(TrivialRead);
}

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

constexpr int LoopRounds = 301;

// Per sample, the floor loop, the window's loop at interval 0 and the capture's loop (which
// records each sample's time), turn about.
void BM_SamplingLoops(benchmark::State& state, TReader reader, const char* readerName)
{
    ReadTimerFrequency();
    const TPortRead read = reader();
    const std::atomic<bool> stop{false};
    TSampleTimes times(MaxSampleCount, 0, TimerFrequency);
    TSampleTimes windowTimes(MaxSampleCount, 0, TimerFrequency);  // made resident as the window makes its own
    std::atomic<std::size_t> progress{0};
    std::vector<TSample> samples(MaxSampleCount);
    MakeResident(samples.data(), samples.size() * sizeof(TSample));
    const auto nsPerSample = [](auto run) { return ElapsedNs(run) / MaxSampleCount; };
    std::vector<TSpread> loops;
    for (auto _ : state)
        loops = Interleave(
            LoopRounds,
            {
                [&] { return nsPerSample([&] { RunSamplingFloor(read, Status, MaxSampleCount); }); },
                [&] {
                    return nsPerSample([&] {
                        benchmark::DoNotOptimize(TakeSamples(read, Status, SampleBuffer, MaxSampleCount, 0, stop));
                    });
                },
                [&] {
                    return nsPerSample([&] {
                        benchmark::DoNotOptimize(TakeSamples(read, Status, samples.data(), MaxSampleCount, 0, stop,
                                                             TCaptureRecorder{times, progress}));
                    });
                },
                [&] {
                    return nsPerSample([&] {
                        windowTimes.Restart(0);
                        benchmark::DoNotOptimize(TakeSamples(read, Status, SampleBuffer, MaxSampleCount, 0, stop,
                                                             TWindowTimesRecorder{windowTimes}));
                    });
                },
            });
    const std::string name = std::string("sampling/") + readerName;
    Report({name + "/window_loop",
            "ns/sample",
            {"the window's loop at interval 0", loops[1]},
            {"a call through the reader and a counter reading", loops[0]},
            RatioAtMost(1.25)});
    Report({name + "/recording_loop",
            "ns/sample",
            {"the capture's loop, which keeps each time", loops[2]},
            {"the window's loop at interval 0", loops[1]},
            RatioAtMost(1.1)});
    Report({name + "/window_loop_with_times",
            "ns/sample",
            {"the window's loop keeping each time beside the buffer", loops[3]},
            {"the window's loop at interval 0", loops[1]},
            RatioAtMost(1.05)});
}

// The capture's loop at interval 0 making each sample from one, two and three register reads
// (the status register alone; with the data register; with the control register too),
// beside the loop of one read and the cost of the added reads alone: each added read should
// cost no more than a call through the reader.
void BM_RegisterReads(benchmark::State& state, TReader reader, const char* readerName)
{
    ReadTimerFrequency();
    const TPortRead read = reader();
    const std::atomic<bool> stop{false};
    TSampleTimes times(MaxSampleCount, 0, TimerFrequency);
    std::atomic<std::size_t> progress{0};
    std::vector<TSample> samples(MaxSampleCount);
    MakeResident(samples.data(), samples.size() * sizeof(TSample));
    const auto nsPerSample = [](auto run) { return ElapsedNs(run) / MaxSampleCount; };
    const auto loop = [&](auto reads) {
        return nsPerSample([&] {
            benchmark::DoNotOptimize(
                TakeSamples(reads, samples.data(), MaxSampleCount, 0, stop, TCaptureRecorder{times, progress}));
        });
    };
    std::vector<TSpread> figures;
    for (auto _ : state)
        figures = Interleave(LoopRounds, {
                                             [&] {
                                                 return nsPerSample([&] {
                                                     for (std::uint32_t i = 0; i < MaxSampleCount; ++i)
                                                         benchmark::DoNotOptimize(read(Status));
                                                 });
                                             },
                                             [&] {
                                                 return loop(TStatusRead{read, Status});
                                             },
                                             [&] {
                                                 return loop(TRegisterReads<true, false>{read, Status});
                                             },
                                             [&] {
                                                 return loop(TRegisterReads<true, true>{read, Status});
                                             },
                                         });
    // The single read's loop and n - 1 calls through the reader, median by median.
    const auto allowed = [&](int reads) {
        const auto plus = [&](double loop1, double call) { return loop1 + (reads - 1) * call; };
        return TSpread{plus(figures[1].Min, figures[0].Min), plus(figures[1].Median, figures[0].Median),
                       plus(figures[1].Max, figures[0].Max), figures[1].Count};
    };
    const std::string name = std::string("sampling/") + readerName;
    for (const int reads : {2, 3})
        Report({name + "/reads_" + std::to_string(reads),
                "ns/sample",
                {"the capture's loop, " + std::to_string(reads) + " register reads a sample", figures[reads]},
                {"its loop of one read and " + std::to_string(reads - 1) + " more calls through the reader",
                 allowed(reads)},
                RatioAtMost(1.05)});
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
    const std::string capture = "peak resident size of a capture of " + std::to_string(MaxCaptureCount) + " samples";
    Report({"largest_capture/peak_resident",
            "MB",
            {capture, SpreadOf({PeakResidentBytes() / MB})},
            {"its samples and times", SpreadOf({MaxCaptureCount * (sizeof(TSample) + sizeof(std::uint32_t)) / MB})},
            FigureAtMost(1024)});
}

constexpr int TriggerRounds = 51;

// The trigger wait's polls per second for 20 ms beside the floor loop's turns per second.
void BM_TriggerWait(benchmark::State& state)
{
    ReadTimerFrequency();
    const TPortRead read = Trivial();
    const auto millionsPerSecond = [](double count, double ns) { return count * 1e3 / ns; };
    std::vector<TSpread> rates;
    for (auto _ : state)
        rates = Interleave(
            TriggerRounds,
            {
                [&] {
                    std::atomic<bool> stop{false};
                    std::thread stopper([&] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        stop = true;
                    });
                    std::uint64_t polls = 0;
                    const double ns =
                        ElapsedNs([&] { polls = WaitForTrigger(read, Status, TriggerMask(3), false, stop); });
                    stopper.join();
                    return millionsPerSecond(static_cast<double>(polls), ns);
                },
                [&] {
                    return millionsPerSecond(MaxSampleCount,
                                             ElapsedNs([&] { RunSamplingFloor(read, Status, MaxSampleCount); }));
                },
            });
    Report({"trigger_wait",
            "M/s",
            {"polls of the trigger wait", rates[0]},
            {"turns of the floor loop", rates[1]},
            RatioAtLeast(0.9)});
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

constexpr int DelayRounds = 501;
constexpr int CounterReadings = 4096;

// The overshoot of DelayMicroseconds past the requested time beside the cost of one
// counter reading (through the same recording counter), in nanoseconds.
void BM_DelayOvershoot(benchmark::State& state)
{
    SetCounterSource({MonotonicCounter().Frequency, TRecordedCounter::Read});
    ReadTimerFrequency();
    const auto microseconds = static_cast<std::int32_t>(state.range(0));
    std::vector<TSpread> figures;
    for (auto _ : state)
        figures = Interleave(DelayRounds,
                             {
                                 [&] {
                                     TRecordedCounter::first = -1;
                                     DelayMicroseconds(microseconds);
                                     return static_cast<double>(TRecordedCounter::last - TRecordedCounter::first -
                                                                std::int64_t{microseconds} * 1000);
                                 },
                                 [&] {
                                     const std::int64_t before = QueryPerformanceCounter();
                                     for (int i = 0; i < CounterReadings; ++i)
                                         benchmark::DoNotOptimize(QueryPerformanceCounter());
                                     return static_cast<double>(QueryPerformanceCounter() - before) / CounterReadings;
                                 },
                             });
    SetCounterSource(MonotonicCounter());
    Report({"delay_overshoot/" + std::to_string(microseconds) + "us",
            "ns",
            {"overshoot past the requested time", figures[0]},
            {"one counter reading", figures[1]},
            RatioAtMost(2)});
}

BENCHMARK_CAPTURE(BM_SamplingLoops, trivial_reader, Trivial, "trivial_reader")->Iterations(1);
BENCHMARK_CAPTURE(BM_SamplingLoops, simulated_port, SimulatedPort, "simulated_port")->Iterations(1);
BENCHMARK_CAPTURE(BM_RegisterReads, trivial_reader, Trivial, "trivial_reader")->Iterations(1);
BENCHMARK_CAPTURE(BM_RegisterReads, simulated_port, SimulatedPort, "simulated_port")->Iterations(1);
BENCHMARK(BM_TriggerWait)->Iterations(1);
BENCHMARK(BM_DelayOvershoot)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1);
BENCHMARK(BM_LargestCapturePeakResident)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
