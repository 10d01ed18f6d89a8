// SPDX-License-Identifier: GPL-3.0-or-later
// The first capture into a buffer whose pages nothing has touched yet, beside a later one.
// Each page the sampling loop touches first costs it a page fault inside one sample's gap;
// a buffer made resident beforehand (as the window does with SampleBuffer at start-up)
// takes none. The figure is the page faults (minor and major, from getrusage around the
// loop alone) of one 65535-sample run at interval 0: into a fresh untouched buffer, and
// into a fresh buffer made resident; the floor is a later run into a buffer that earlier
// runs have already touched. All three are measured turn about (bench/SideBySide.h).

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/SideBySide.h"
#include "sampling/DelayProcs2.h"
#include "sampling/ResidentMemory.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleBuffer.h"

namespace {

constexpr std::uint32_t Status = 0x279;
constexpr int Rounds = 51;

std::uint8_t TrivialRead(std::uint32_t)
{
    return 0x5A;
}

struct TFaults {
    long Minor = 0;
    long Major = 0;
};

TFaults ThreadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_minflt, usage.ru_majflt};
}

// A buffer of its own, fresh from the system: no page of it has been touched.
std::uint8_t* FreshBuffer()
{
    void* memory = mmap(nullptr, SampleBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        std::abort();
    return static_cast<std::uint8_t*>(memory);
}

// The page faults of one run of MaxSampleCount samples at interval 0 into `buffer`; the
// major ones are added to `major` besides.
double FaultsOfRun(std::uint8_t* buffer, long& major)
{
    static const std::atomic<bool> never{false};
    const TFaults before = ThreadFaults();
    benchmark::DoNotOptimize(TakeSamples(TrivialRead, Status, buffer, MaxSampleCount, 0, never));
    const TFaults after = ThreadFaults();
    major += after.Major - before.Major;
    return static_cast<double>(after.Minor - before.Minor + after.Major - before.Major);
}

enum class TBuffer { Untouched, MadeResident };

double FaultsOfFirstRun(TBuffer kind, long& major)
{
    std::uint8_t* buffer = FreshBuffer();
    if (kind == TBuffer::MadeResident)
        MakeResident(buffer, SampleBufferSize);
    const double faults = FaultsOfRun(buffer, major);
    munmap(buffer, SampleBufferSize);
    return faults;
}

void BM_FirstRunFaults(benchmark::State& state)
{
    ReadTimerFrequency();
    std::uint8_t* used = FreshBuffer();
    long unused = 0;
    FaultsOfRun(used, unused);  // the run that touches it first, not counted
    long untouchedMajor = 0, residentMajor = 0, laterMajor = 0;
    std::vector<TSpread> faults;
    for (auto _ : state)
        faults = Interleave(Rounds, {
                                        [&] { return FaultsOfFirstRun(TBuffer::Untouched, untouchedMajor); },
                                        [&] { return FaultsOfFirstRun(TBuffer::MadeResident, residentMajor); },
                                        [&] { return FaultsOfRun(used, laterMajor); },
                                    });
    munmap(used, SampleBufferSize);
    const TSide later{"a later run into a buffer used before", faults[2]};
    Report({"first_run/untouched_buffer",
            "faults/run",
            {"the first run into an untouched buffer", faults[0]},
            later,
            InformationOnly});
    Report({"first_run/buffer_made_resident",
            "faults/run",
            {"the first run into a buffer made resident", faults[1]},
            later,
            FigureAtMost(0)});
    std::printf("  of them major, in all %d rounds: untouched %ld, made resident %ld, later %ld\n", Rounds,
                untouchedMajor, residentMajor, laterMajor);
}

}  // namespace

BENCHMARK(BM_FirstRunFaults)->Iterations(1);

BENCHMARK_MAIN();
