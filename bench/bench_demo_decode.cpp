// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port's demo text decoded from real captures at 10 us: 4000 samples (about
// two of the text's 20.83 ms repeats, so one or two whole copies of the text) taken by
// vantrel-capture from build/demo, written as a sigrok session at the measured rate and as
// a timed VCD, read by sigrok's UART decoder at 9600 Bd. The figures are the whole copies
// decoded and the share of captures with at least one; a machine's stall inside a frame
// (about 1 ms long) breaks it, so they are the machine's as much as the program's: the
// timed VCD is the yardstick of the same run for the session file's fixed rate.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "portio/sim/DemoWaveform.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempCurrentDirectory.h"

namespace {

const std::string Capture = std::string(VANTREL_DEMO_DIR) + "/vantrel-capture";

// Whole copies of the demo text in `decoded`.
std::size_t WholeCopies(const std::string& decoded)
{
    std::size_t copies = 0;
    for (auto at = decoded.find(SerialText); at != std::string::npos; at = decoded.find(SerialText, at + 1))
        ++copies;
    return copies;
}

void BM_DemoTextDecodes(benchmark::State& state, const char* format, bool timeCritical)
{
    const TempCurrentDirectory scratch;
    double copies = 0;
    double runsWithACopy = 0;
    double runs = 0;
    for (auto _ : state) {
        std::vector<std::string> capture = {Capture, "--interval", "10", "--samples", "4000", "--format", format,
                                            "-o", "demo.out"};
        if (timeCritical)
            capture.push_back("--time-critical");
        const TProgramRun captured = RunProgram(capture);
        const TProgramRun read = RunProgram({"sigrok-cli", "-i", "demo.out", "-P",
                                             "uart:rx=BUSY:baudrate=9600:invert_rx=yes", "-B", "uart=rx"});
        if (captured.ExitCode != 0 || read.ExitCode != 0) {
            state.SkipWithError((captured.Err + read.Err).c_str());
            return;
        }
        const std::size_t found = WholeCopies(read.Out);
        copies += static_cast<double>(found);
        runsWithACopy += found > 0 ? 1 : 0;
        ++runs;
    }
    state.counters["whole_copies"] = copies / runs;
    state.counters["runs_with_a_copy"] = runsWithACopy / runs;
}

BENCHMARK_CAPTURE(BM_DemoTextDecodes, sr, "sr", false)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DemoTextDecodes, vcd_timed, "vcd-timed", false)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DemoTextDecodes, sr_time_critical, "sr", true)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DemoTextDecodes, vcd_timed_time_critical, "vcd-timed", true)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
