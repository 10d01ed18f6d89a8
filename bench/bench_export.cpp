// SPDX-License-Identifier: GPL-3.0-or-later
// Export of a full 65535-sample buffer (the demo waveform at 10 us) to a sigrok session and
// to a VCD, beside sigrok-cli converting the same samples from its binary input format to
// the same format, in the same run, turn about. Both sides are whole program runs, as a
// user starts them: vantrel-export reads the dump file, sigrok-cli the raw bytes ("ratio").
// The time WriteCapture itself takes inside a process that has already started is shown
// beside them ("write_capture_ratio", against the same sigrok-cli run). Files go to a fresh
// directory on tmpfs (/dev/shm when it is there), so the figures are not a disk's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dump/BufferDump.h"
#include "portio/sim/DemoWaveform.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempCurrentDirectory.h"
#include "tools/output/CaptureOutput.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t Count = 65535;
constexpr std::int64_t IntervalNs = 10'000;

std::filesystem::path ScratchBase()
{
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
}

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

template <typename Action>
double TimedMs(Action action)
{
    const auto start = Clock::now();
    action();
    return Milliseconds(Clock::now() - start);
}

void RunOrFail(benchmark::State& state, const std::vector<std::string>& command)
{
    const TProgramRun run = RunProgram(command);
    if (run.ExitCode != 0)
        state.SkipWithError((command.front() + ": " + run.Err).c_str());
}

// `format` is vantrel-export's name for it, `sigrokFormat` sigrok-cli's.
void BM_ExportBesideSigrokCli(benchmark::State& state, TOutputFormat format, const char* name, const char* sigrokFormat)
{
    const TempCurrentDirectory directory(ScratchBase());
    std::vector<std::uint8_t> samples(Count);
    std::string raw(Count, '\0');
    for (std::size_t i = 0; i < Count; ++i) {
        samples[i] = DemoStatus(static_cast<std::int64_t>(i) * IntervalNs);
        raw[i] = static_cast<char>(samples[i] >> 3);
    }
    std::ofstream("buf_data.txt", std::ios::binary) << DumpText(samples);
    std::ofstream("samples.bin", std::ios::binary) << raw;
    const std::string output = std::string("out.") + name;
    const std::vector<std::string> exportCommand = {VANTREL_EXPORT, "--samplerate", "100000", "--format", name,
                                                    "buf_data.txt", "-o", output};
    const std::vector<std::string> sigrokCommand = {"sigrok-cli", "-I", "binary:numchannels=5:samplerate=100000",
                                                    "-i", "samples.bin", "-O", sigrokFormat, "-o", "sigrok." + std::string(name)};

    std::vector<double> exportMs, sigrokMs, writeMs;
    for (auto _ : state) {
        sigrokMs.push_back(TimedMs([&] { RunOrFail(state, sigrokCommand); }));
        exportMs.push_back(TimedMs([&] { RunOrFail(state, exportCommand); }));
        writeMs.push_back(TimedMs([&] { WriteCapture("in-process." + std::string(name), format, {samples.data(), Count, 100'000, nullptr}); }));
        state.SetIterationTime(exportMs.back() / 1000);
    }
    const double exported = Median(exportMs);
    const double sigrok = Median(sigrokMs);
    state.counters["vantrel_export_ms"] = exported;
    state.counters["sigrok_cli_ms"] = sigrok;
    state.counters["ratio"] = exported / sigrok;
    state.counters["write_capture_ms"] = Median(writeMs);
    state.counters["write_capture_ratio"] = Median(writeMs) / sigrok;
}

BENCHMARK_CAPTURE(BM_ExportBesideSigrokCli, sr, TOutputFormat::Sr, "sr", "srzip")
    ->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportBesideSigrokCli, vcd, TOutputFormat::Vcd, "vcd", "vcd")
    ->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
