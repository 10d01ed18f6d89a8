// SPDX-License-Identifier: GPL-3.0-or-later
// A capture's sigrok session file, written in process by WriteCapture at 10^6, 10^7 and 10^8
// samples of the demo waveform at 10 us, beside sigrok-cli making the same file from the
// same samples in its binary input format, in the same run, turn about ("ratio"). Files go
// to a fresh directory on tmpfs (/dev/shm when it is there), so the figures are not a disk's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "portio/sim/DemoWaveform.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempCurrentDirectory.h"
#include "output/CaptureOutput.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path ScratchBase()
{
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
}

template <typename Action>
double TimedMs(Action action)
{
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void BM_SessionFileBesideSigrokCli(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const TempCurrentDirectory directory(ScratchBase());
    std::vector<std::uint8_t> samples(count);
    {
        std::string raw(count, '\0');
        for (std::size_t i = 0; i < count; ++i) {
            samples[i] = DemoStatus(static_cast<std::int64_t>(i) * 10'000);
            raw[i] = static_cast<char>(samples[i] >> 3);
        }
        std::ofstream("samples.bin", std::ios::binary) << raw;
    }
    const std::vector<std::string> sigrok = {"sigrok-cli", "-I", "binary:numchannels=5:samplerate=100000",
                                             "-i", "samples.bin", "-O", "srzip", "-o", "sigrok.sr"};
    std::vector<double> oursMs, sigrokMs;
    for (auto _ : state) {
        sigrokMs.push_back(TimedMs([&] {
            const TProgramRun run = RunProgram(sigrok);
            if (run.ExitCode != 0)
                state.SkipWithError(("sigrok-cli: " + run.Err).c_str());
        }));
        oursMs.push_back(TimedMs([&] { WriteCapture("ours.sr", TOutputFormat::Sr, {samples.data(), count, 100'000}); }));
        state.SetIterationTime(oursMs.back() / 1000);
    }
    state.counters["write_capture_ms"] = Median(oursMs);
    state.counters["sigrok_cli_ms"] = Median(sigrokMs);
    state.counters["ratio"] = Median(oursMs) / Median(sigrokMs);
}

BENCHMARK(BM_SessionFileBesideSigrokCli)->Arg(1'000'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionFileBesideSigrokCli)->Arg(10'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionFileBesideSigrokCli)->Arg(100'000'000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
