// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port's demo text decoded from real captures at 10 us: 4000 samples (about
// two of the text's 20.83 ms repeats, so one or two whole copies of the text) taken by
// vantrel-capture from build/demo, written as a sigrok session at the measured rate and as
// a timed VCD, read by sigrok's UART decoder at 9600 Bd. The figures are the whole copies
// decoded and the share of captures with at least one; a machine's stall inside a frame
// (about 1 ms long) breaks it, so they are the machine's as much as the program's: the
// timed VCD is the yardstick of the same run for the session file's fixed rate. Then the
// same text decoded live from a recording piped into the decoder: the time to its first
// whole copy.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/SideBySide.h"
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
        std::vector<std::string> capture = {Capture,    "--interval", "10", "--samples", "4000",
                                            "--format", format,       "-o", "demo.out"};
        if (timeCritical)
            capture.push_back("--time-critical");
        const TProgramRun captured = RunProgram(capture);
        const TProgramRun read = RunProgram(
            {"sigrok-cli", "-i", "demo.out", "-P", "uart:rx=BUSY:baudrate=9600:invert_rx=yes", "-B", "uart=rx"});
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

// README's live decoding, as a user types it: the demo recorded without an end, streamed as
// binary on a 100 kHz grid to standard output and piped into sigrok-cli's UART decoder. The
// seconds from the start to the first whole copy of the text decoded (at most a few); the
// pipeline then ends with a Ctrl-C to its process group, as a terminal sends it.
double SecondsToFirstLiveCopy()
{
    const std::string pipeline = "exec " + Capture +
                                 " --continuous --interval 10 --resample 100000 --format binary -o - 2>/dev/null | "
                                 "stdbuf -oL sigrok-cli -I binary:numchannels=8:samplerate=100000 -i - "
                                 "-P uart:rx=7:baudrate=9600:invert_rx=yes -A uart=rx-data";
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const auto started = std::chrono::steady_clock::now();
    const pid_t shell = fork();
    if (shell == 0) {
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/bin/bash", "bash", "-c", pipeline.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string decoded;
    std::string text;
    double seconds = -1;
    char buffer[4096];
    while (seconds < 0) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 30'000) <= 0)
            break;  // nothing for 30 s: not decodable live
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        decoded.append(buffer, static_cast<std::size_t>(got));
        // Lines of "uart-1: 56": one byte each.
        for (std::size_t end; (end = decoded.find('\n')) != std::string::npos; decoded.erase(0, end + 1))
            if (const std::size_t colon = decoded.find(": "); colon < end)
                text += static_cast<char>(std::stoi(decoded.substr(colon + 2, end - colon - 2), nullptr, 16));
        if (text.find(SerialText) != std::string::npos)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    kill(-shell, SIGINT);
    close(out[0]);
    waitpid(shell, nullptr, 0);
    return seconds;
}

void BM_LiveDecode(benchmark::State& state)
{
    std::vector<double> seconds;
    for (auto _ : state) {
        const double first = SecondsToFirstLiveCopy();
        if (first < 0) {
            state.SkipWithError("no whole copy of the demo text decoded within 30 s");
            return;
        }
        seconds.push_back(first);
    }
    Report({"recording/live_uart_first_copy",
            "s",
            {"from the start of the pipeline to the first whole copy of the text decoded", SpreadOf(seconds)},
            {},
            FigureAtMost(5)});
}

BENCHMARK(BM_LiveDecode)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
