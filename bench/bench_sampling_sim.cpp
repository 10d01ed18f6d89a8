// The sampling loop at interval 0 reading the simulated port through the port component, as
// the program's run reads it, beside the floor (one counter reading and one call through a
// trivial reader per sample). The simulated port answers from a status script, so that each
// read is a script read: no log, no system call, no lock.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "bench/SamplingFloor.h"
#include "portio/TDLPortIO.h"
#include "sampling/RunLoops.h"
#include "sampling/SampleBuffer.h"

namespace {

constexpr std::uint32_t Status = 0x379;

std::uint8_t TrivialRead(std::uint32_t) { return 0xFF; }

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

TPortRead SimulatedRead()
{
    static const TSimulatedPort port;
    return port.Read();
}

void BM_Floor(benchmark::State& state)
{
    ReadTimerFrequency();
    const TPortRead read = Opaque(TrivialRead);
    for (auto _ : state)
        RunSamplingFloor(read, Status, MaxSampleCount);
    state.SetItemsProcessed(state.iterations() * MaxSampleCount);
}

// The floor loop with the simulated port's read in place of the trivial one: what the
// simulator itself costs per read.
void BM_FloorThroughSimulatedPort(benchmark::State& state)
{
    ReadTimerFrequency();
    const TPortRead read = SimulatedRead();
    for (auto _ : state)
        RunSamplingFloor(read, Status, MaxSampleCount);
    state.SetItemsProcessed(state.iterations() * MaxSampleCount);
}

void BM_SamplingLoopThroughSimulatedPort(benchmark::State& state)
{
    ReadTimerFrequency();
    const TPortRead read = SimulatedRead();
    const std::atomic<bool> abandon{false};
    for (auto _ : state)
        benchmark::DoNotOptimize(TakeSamples(read, Status, SampleBuffer, MaxSampleCount, 0, abandon));
    state.SetItemsProcessed(state.iterations() * MaxSampleCount);
}

BENCHMARK(BM_Floor);
BENCHMARK(BM_FloorThroughSimulatedPort);
BENCHMARK(BM_SamplingLoopThroughSimulatedPort);

}  // namespace

BENCHMARK_MAIN();
