// SPDX-License-Identifier: GPL-3.0-or-later
// A recording without an end, measured turn about (bench/SideBySide.h): the sampling loop at
// interval 0 handing each read to the default ring, round it four times, while a writer
// thread drains it into /dev/null as binary, beside the one-shot capture's loop into its
// buffer (the rate at least 0.95 of it), and the same of all seventeen lines beside the five
// lines' loop and the two added reads' calls through the reader (the rate at least 0.95 of
// what they allow); the writer's throughput per streaming format, with the sampler replaced
// by a producer that fills the ring as fast as it can (binary at least 20 MS/s, at most 50 ns
// a sample, for five lines and for seventeen); and the capture's sleeping delay at long
// intervals: its CPU time per second of delays beside the window's spinning one's (at most
// 10 % at 1 ms, 1 % at 100 ms), and the 99th percentile of each period's lateness beside a
// plain clock_nanosleep to each period's end (at most half of it: the spin after the sleep is
// what takes the wake-up's lateness away).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/SamplingFloor.h"
#include "bench/SideBySide.h"
#include "output/StreamWriter.h"
#include "sampling/DelayProcs2.h"
#include "sampling/ResidentMemory.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleRing.h"
#include "sampling/SampleTimes.h"
#include "sampling/SleepingDelay.h"
#include "sampling/TCaptureRun.h"

namespace {

constexpr std::uint32_t Status = 0x279;
constexpr std::size_t Samples = 4'000'000;
// The recording's loop runs as a recording does: through the default ring of 64 MiB (four
// million slots), round it four times.
constexpr std::size_t DefaultRingBytes = std::size_t{64} << 20;
constexpr std::size_t RecordedSamples = 4 * Samples;
constexpr int Rounds = 31;

std::uint8_t AlternatingRead(std::uint32_t)
{
    static std::uint8_t value = 0x08;
    value ^= 0x18;
    return value;
}

int DevNull()
{
    static const int descriptor = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        std::abort();
    return descriptor;
}

// Drains `ring` on a thread of its own into /dev/null while `produce` fills it; the time
// of both, in ns a sample.
template <class TProduce>
double WithWriter(TSampleRing& ring, const TStreamFormat& format, TProduce&& produce, std::size_t samples = Samples)
{
    TStreamWriter writer(DevNull(), false, format);
    const std::atomic<bool> stop{false};
    std::thread writing([&] { writer.Drain(ring, stop, {}); });
    const double ns = ElapsedNs([&] {
        produce();
        ring.End();
        writing.join();
    });
    return ns / static_cast<double>(samples);
}

void BM_RecordingLoop(benchmark::State& state)
{
    ReadTimerFrequency();
    const TPortRead read = Opaque(AlternatingRead);
    const std::atomic<bool> stop{false};
    TSampleTimes times(Samples, 0, TimerFrequency);
    std::atomic<std::size_t> progress{0};
    std::vector<TSample> samples(Samples);
    MakeResident(samples.data(), samples.size() * sizeof(TSample));
    std::vector<TSpread> loops;
    const TStreamFormat binary{TOutputFormat::Binary, 1'000'000, 0, TimerFrequency};
    TStreamFormat binary17 = binary;
    binary17.Lines = TSampleLines{PortLineList};
    // A recording of all seventeen lines: three register reads a sample.
    const auto allLines = [&] {
        TSampleRing ring(DefaultRingBytes);
        return WithWriter(
            ring, binary17,
            [&] {
                TakeSamples<TLastDelay::Skipped>(TRegisterReads<true, true>{read, Status}, ring.Slots(),
                                                 RecordedSamples, 0, stop, TRingRecorder{ring, stop, 0});
            },
            RecordedSamples);
    };
    // A call through the reader, the cost of each added read.
    const auto call = [&] {
        return ElapsedNs([&] {
                   for (std::size_t i = 0; i < Samples; ++i)
                       benchmark::DoNotOptimize(read(Status));
               }) /
               Samples;
    };
    for (auto _ : state)
        loops = Interleave(
            Rounds,
            {
                [&] {
                    return ElapsedNs([&] {
                               benchmark::DoNotOptimize(TakeSamples<TLastDelay::Skipped>(
                                   read, Status, samples.data(), Samples, 0, stop, TCaptureRecorder{times, progress}));
                           }) /
                           Samples;
                },
                [&] {
                    TSampleRing ring(DefaultRingBytes);
                    return WithWriter(
                        ring, binary,
                        [&] {
                            TakeSamples<TLastDelay::Skipped>(read, Status, ring.Slots(), RecordedSamples, 0, stop,
                                                             TRingRecorder{ring, stop, 0});
                        },
                        RecordedSamples);
                },
                allLines,
                call,
            });
    Report({"recording/loop_with_writer",
            "ns/sample",
            {"the loop round the default 64 MiB ring, a writer draining it to /dev/null as binary", loops[1]},
            {"the one-shot capture's loop into its buffer", loops[0]},
            RatioAtMost(1 / 0.95)});
    // The five lines' loop and two more calls through the reader, median by median: the
    // time a sample that the added reads allow.
    const auto allowed = [&](double five, double added) { return five + 2 * added; };
    Report({"recording/loop_with_writer_17_lines",
            "ns/sample",
            {"the same of all seventeen lines, three register reads a sample", loops[2]},
            {"the five lines' loop and two more calls through the reader",
             {allowed(loops[1].Min, loops[3].Min), allowed(loops[1].Median, loops[3].Median),
              allowed(loops[1].Max, loops[3].Max), loops[1].Count}},
            RatioAtMost(1 / 0.95)});
}

// A producer as fast as it can be: each slot a changing sample (`high` or `low`) and a time
// 1 µs on.
void Produce(TSampleRing& ring, const std::atomic<bool>& stop, TSample high = 0x08, TSample low = 0xF0)
{
    const std::int64_t step = TimerFrequency / 1'000'000;
    for (std::size_t i = 0; i < Samples; ++i) {
        ring.Slots()[i] = i & 1 ? high : low;
        ring.Record(i, static_cast<std::int64_t>(i) * step, stop);
    }
}

void BM_WriterThroughput(benchmark::State& state)
{
    ReadTimerFrequency();
    const std::atomic<bool> stop{false};
    struct TFormat {
        const char* Name;
        TStreamFormat Format;
    };
    const TSampleLines all{PortLineList};
    const auto ofAllLines = [&all](TStreamFormat format) {
        format.Lines = all;
        return format;
    };
    const TFormat formats[] = {
        {"binary", {TOutputFormat::Binary, 1'000'000, 1, TimerFrequency}},
        {"vcd_timed", {TOutputFormat::VcdTimed, 0, 1, TimerFrequency}},
        {"csv", {TOutputFormat::Csv, 1'000'000, 1, TimerFrequency}},
        {"vcd", {TOutputFormat::Vcd, 1'000'000, 1, TimerFrequency}},
        {"binary_17", ofAllLines({TOutputFormat::Binary, 1'000'000, 1, TimerFrequency})},
        {"vcd_timed_17", ofAllLines({TOutputFormat::VcdTimed, 0, 1, TimerFrequency})},
    };
    std::vector<std::function<double()>> turns;
    for (const auto& format : formats)
        turns.push_back([&] {
            TSampleRing ring(std::size_t{64} << 20);
            // All seventeen lines change from one sample to the next where the format carries them.
            const bool all17 = format.Format.Lines.Count() == PortLineList.size();
            return WithWriter(ring, format.Format,
                              [&] { all17 ? Produce(ring, stop, 0x0A5508, 0x05AAF0) : Produce(ring, stop); });
        });
    std::vector<TSpread> figures;
    for (auto _ : state)
        figures = Interleave(Rounds, turns);
    Report({"recording/writer_binary",
            "ns/sample",
            {"the writer, binary on a 1 MHz grid, to /dev/null", figures[0]},
            {"", {}},
            FigureAtMost(50)});
    Report({"recording/writer_vcd_timed",
            "ns/sample",
            {"the writer, vcd-timed, every sample a change, to /dev/null", figures[1]},
            {"", {}},
            InformationOnly});
    Report({"recording/writer_csv",
            "ns/sample",
            {"the writer, csv on a 1 MHz grid, to /dev/null", figures[2]},
            {"", {}},
            InformationOnly});
    Report({"recording/writer_vcd",
            "ns/sample",
            {"the writer, vcd on a 1 MHz grid, every sample a change, to /dev/null", figures[3]},
            {"", {}},
            InformationOnly});
    Report({"recording/writer_binary_17_lines",
            "ns/sample",
            {"the writer, binary of seventeen lines on a 1 MHz grid, to /dev/null", figures[4]},
            {"", {}},
            FigureAtMost(50)});
    Report({"recording/writer_vcd_timed_17_lines",
            "ns/sample",
            {"the writer, vcd-timed of seventeen lines, every line changing each sample, to /dev/null", figures[5]},
            {"", {}},
            InformationOnly});
}

double ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

struct TDelayFigures {
    double CpuShare = 0;  // CPU time per wall time
    double LateNs99 = 0;  // 99th percentile of how far each period was beyond its interval
};

// `count` delays of `interval` back to back, as the sampling loop makes them.
template <class TDelay>
TDelayFigures Delays(std::int32_t interval, int count)
{
    const std::atomic<bool> stop{false};
    std::vector<double> late;
    const double cpu = ThreadCpuNs();
    const std::int64_t first = QueryPerformanceCounter();
    std::int64_t previous = TDelay{}(interval, stop);
    for (int i = 0; i < count; ++i) {
        const std::int64_t tick = TDelay{}(interval, stop);
        late.push_back(static_cast<double>(tick - previous) * 1e9 / static_cast<double>(TimerFrequency) -
                       interval * 1e3);
        previous = tick;
    }
    const double wall =
        static_cast<double>(QueryPerformanceCounter() - first) * 1e9 / static_cast<double>(TimerFrequency);
    std::sort(late.begin(), late.end());
    return {(ThreadCpuNs() - cpu) / wall, late[late.size() * 99 / 100]};
}

// A period made by one plain sleep to its end, CLOCK_MONOTONIC and TIMER_ABSTIME, as a
// program without the sleeping delay's margin and spin would make it; its time handed back
// as the delays' is, the counter read at its start.
struct TPlainSleep {
    std::int64_t operator()(std::int32_t microseconds, const std::atomic<bool>&) const
    {
        const std::int64_t tick = QueryPerformanceCounter();
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        const std::int64_t ns = end.tv_nsec + std::int64_t{microseconds} * 1000;
        end.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
        end.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
        }
        return tick;
    }
};

void BM_LongIntervalDelay(benchmark::State& state)
{
    ReadTimerFrequency();
    MeasureSleepMargin();
    const auto interval = static_cast<std::int32_t>(state.range(0));
    const int count = interval >= 100'000 ? 4 : 400;
    std::vector<TDelayFigures> sleeping;
    std::vector<TDelayFigures> spinning;
    std::vector<TDelayFigures> plain;
    std::vector<TSpread> figures;
    for (auto _ : state)
        figures =
            Interleave(interval >= 100'000 ? 5 : 7, {
                                                        [&] {
                                                            sleeping.push_back(Delays<TSleepingDelay>(interval, count));
                                                            return sleeping.back().CpuShare * 100;
                                                        },
                                                        [&] {
                                                            spinning.push_back(Delays<TSpinningDelay>(interval, count));
                                                            return spinning.back().CpuShare * 100;
                                                        },
                                                        [&] {
                                                            plain.push_back(Delays<TPlainSleep>(interval, count));
                                                            return plain.back().CpuShare * 100;
                                                        },
                                                    });
    const auto lateness = [](const std::vector<TDelayFigures>& runs) {
        std::vector<double> values;
        for (const auto& run : runs)
            values.push_back(run.LateNs99 / 1e3);
        return SpreadOf(values);
    };
    const std::string name = "recording/delay_" + std::to_string(interval) + "us";
    Report({name + "_cpu",
            "%",
            {"CPU time per wall time of the sleeping delay (margin " + std::to_string(SleepMarginNs() / 1000) +
                 " us at the end)",
             figures[0]},
            {"the spinning delay's", figures[1]},
            FigureAtMost(interval >= 100'000 ? 1 : 10)});
    Report({name + "_late99",
            "us",
            {"99th percentile of a period's lateness, sleeping", lateness(sleeping)},
            {"a plain clock_nanosleep to the period's end", lateness(plain)},
            RatioAtMost(0.5)});
    Report({name + "_late99_spinning",
            "us",
            {"99th percentile of a period's lateness, sleeping", lateness(sleeping)},
            {"spinning", lateness(spinning)},
            InformationOnly});
}

}  // namespace

BENCHMARK(BM_LongIntervalDelay)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterThroughput)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
