// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a capture in vantrel-capture's formats (sr, vcd, csv) through the writers the
// programs use (WriteCapture), beside sigrok-cli converting the same samples from its
// binary input to the same format, turn about in the same run (bench/SideBySide.h). The
// samples are the demo waveform at 10 us, at 65535, 10^6, 10^7 and 10^8 samples, or the
// counts VANTREL_BENCH_EXPORT_SIZES lists (comma-separated); CSV up to 10^6 only. sigrok-cli is a whole program
// run; at 65535 samples, the most a dump holds, a whole vantrel-export run from the dump
// file stands beside it too. Files go to a fresh directory on tmpfs (bench/Scratch.h) and
// each is removed after its turn; the .sr files' sizes stand beside each other too.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/Scratch.h"
#include "bench/SideBySide.h"
#include "dump/BufferDump.h"
#include "output/CaptureOutput.h"
#include "portio/sim/DemoWaveform.h"
#include "sampling/SampleBuffer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempCurrentDirectory.h"

namespace {

constexpr std::int64_t IntervalNs = 10'000;
constexpr std::uint64_t SampleRateHz = 100'000;
constexpr char SampleRate[] = "100000";
constexpr std::size_t DefaultSizes[] = {65535, 1'000'000, 10'000'000, 100'000'000};

struct TFormat {
    TOutputFormat Format;
    const char* Name;         // vantrel's name, and the files' extension
    const char* SigrokName;   // sigrok-cli's output module
    bool MustNotBeSlower;     // the goal: no slower than sigrok-cli
    std::size_t MostSamples;  // measured up to this count
};

// A CSV of 10^7 samples takes each side about 5 s a turn, so CSV stops at 10^6.
constexpr TFormat Formats[] = {
    {TOutputFormat::Sr, "sr", "srzip", true, SIZE_MAX},
    {TOutputFormat::Vcd, "vcd", "vcd", false, SIZE_MAX},
    {TOutputFormat::Csv, "csv", "csv", false, 1'000'000},
};

// Fewer rounds for more samples, so that the largest count stays within minutes.
int RoundsFor(std::size_t count)
{
    return count <= 65535 ? 15 : count <= 1'000'000 ? 9 : count <= 10'000'000 ? 5 : 3;
}

// A program run to its end; the first failure is kept in `failure`.
void Run(const std::vector<std::string>& command, std::string& failure)
{
    const TProgramRun run = RunProgram(command);
    if (run.ExitCode != 0 && failure.empty())
        failure = command.front() + ": " + run.Err;
}

// The demo waveform's status bytes at 10 us, and the same as sigrok-cli's binary input
// (status lines 3 to 7 as channels 0 to 4) in samples.bin.
std::vector<std::uint8_t> MakeSamples(std::size_t count)
{
    std::vector<std::uint8_t> samples(count);
    std::string raw(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = DemoStatus(static_cast<std::int64_t>(i) * IntervalNs);
        raw[i] = static_cast<char>(samples[i] >> FirstStatusBit);
    }
    std::ofstream("samples.bin", std::ios::binary) << raw;
    return samples;
}

// `samples` written as `format` by each side in turn; reported unless a run failed, which
// `failure` then says.
void CompareFormat(const std::vector<std::uint8_t>& samples, bool dumpable, const TFormat& format, std::string& failure)
{
    const std::size_t count = samples.size();
    const std::vector<TSample> wide(samples.begin(), samples.end());
    const std::string ours = std::string("vantrel.") + format.Name;
    const std::string sigroks = std::string("sigrok.") + format.Name;
    const std::vector<std::string> sigrokCommand = {"sigrok-cli",
                                                    "-I",
                                                    std::string("binary:numchannels=5:samplerate=") + SampleRate,
                                                    "-i",
                                                    "samples.bin",
                                                    "-O",
                                                    format.SigrokName,
                                                    "-o",
                                                    sigroks};
    const std::vector<std::string> exportCommand = {VANTREL_EXPORT, "--samplerate", SampleRate, "--format",
                                                    format.Name,    "buf_data.txt", "-o",       ours};
    // Each side's file size in MB, as its last turn left it.
    double sigroksMB = 0;
    double oursMB = 0;
    const auto timedMs = [](const std::string& output, double& megabytes, auto action) {
        const double ms = ElapsedMs(action);
        std::error_code error;
        megabytes = static_cast<double>(std::filesystem::file_size(output, error)) / 1e6;
        std::filesystem::remove(output);
        return ms;
    };
    std::vector<std::function<double()>> turns = {
        [&] { return timedMs(sigroks, sigroksMB, [&] { Run(sigrokCommand, failure); }); },
        [&] {
            return timedMs(ours, oursMB, [&] {
                WriteCapture(ours, format.Format, {wide.data(), count, SampleRateHz, nullptr});
            });
        },
    };
    if (dumpable)
        turns.push_back([&] { return timedMs(ours, oursMB, [&] { Run(exportCommand, failure); }); });
    const std::vector<TSpread> times = Interleave(RoundsFor(count), turns);
    if (!failure.empty())
        return;

    const TSide sigrok{"sigrok-cli from its binary input", times[0]};
    const std::string name = std::string("export/") + format.Name + "/" + std::to_string(count);
    Report({name + "/write_capture",
            "ms",
            {"WriteCapture, as vantrel-capture writes", times[1]},
            sigrok,
            format.MustNotBeSlower ? RatioAtMost(1) : InformationOnly});
    if (format.Format == TOutputFormat::Sr)
        Report({name + "/size",
                "MB",
                {"the file WriteCapture writes", SpreadOf({oursMB})},
                {"sigrok-cli's file of the same samples", SpreadOf({sigroksMB})},
                InformationOnly});
    if (dumpable)
        Report({name + "/vantrel_export",
                "ms",
                {"a whole vantrel-export run from the dump", times[2]},
                sigrok,
                format.Format == TOutputFormat::Csv ? InformationOnly : RatioAtMost(1)});
}

void BM_ExportBesideSigrokCli(benchmark::State& state, std::size_t count)
{
    const TempCurrentDirectory directory(ScratchBase());
    const std::vector<std::uint8_t> samples = MakeSamples(count);
    const bool dumpable = count <= MaxSampleCount;
    if (dumpable)
        std::ofstream("buf_data.txt", std::ios::binary) << DumpText(samples);
    std::string failure;
    for (auto _ : state)
        for (const TFormat& format : Formats)
            if (failure.empty() && count <= format.MostSamples)
                CompareFormat(samples, dumpable, format, failure);
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
}

// The counts VANTREL_BENCH_EXPORT_SIZES lists, or the default ones; nothing when the list
// is malformed.
std::vector<std::size_t> SampleCounts()
{
    const char* list = std::getenv("VANTREL_BENCH_EXPORT_SIZES");
    if (list == nullptr || *list == '\0')
        return {std::begin(DefaultSizes), std::end(DefaultSizes)};
    std::vector<std::size_t> counts;
    for (std::string_view rest = list; !rest.empty();) {
        const std::string_view item = rest.substr(0, rest.find(','));
        std::size_t count = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), count);
        if (error != std::errc{} || end != item.data() + item.size() || count == 0)
            return {};
        counts.push_back(count);
        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::size_t> counts = SampleCounts();
    if (counts.empty()) {
        std::fprintf(stderr, "VANTREL_BENCH_EXPORT_SIZES must list sample counts, such as 65535,1000000\n");
        return 2;
    }
    for (const std::size_t count : counts)
        benchmark::RegisterBenchmark(("Export/" + std::to_string(count)).c_str(), BM_ExportBesideSigrokCli, count)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
