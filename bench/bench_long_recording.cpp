// SPDX-License-Identifier: GPL-3.0-or-later
// A long recording at interval 0: the real vantrel-capture on the simulated port (which
// keeps no log), streaming binary on a 1 MHz grid into /dev/null for 30 seconds, or as
// many as VANTREL_BENCH_RECORDING_SECONDS gives (at least 12; `scripts/bench --long` gives
// the ten-minute soak). Its resident size ten seconds in
// and at the end (the growth at most 8 MiB), and the CPU time of its writer thread and of
// its sampling thread per second of recording.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Scratch.h"
#include "bench/SideBySide.h"

extern char** environ;

namespace {

const std::string Capture = std::string(VANTREL_DEMO_DIR) + "/vantrel-capture";

int RecordingSeconds()
{
    const char* seconds = std::getenv("VANTREL_BENCH_RECORDING_SECONDS");
    return seconds != nullptr ? std::max(std::atoi(seconds), 12) : 30;
}

// The process's resident size in MiB, from /proc.
double ResidentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

struct TThreadTimes {
    double WriterSeconds = 0;
    double SamplerSeconds = 0;  // the busiest of the others
};

// The user and system time of the process's threads, from /proc.
TThreadTimes ThreadTimes(pid_t pid)
{
    TThreadTimes times;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // The fields after the name in parentheses: state is the 3rd, utime the 14th, stime the 15th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        std::vector<std::string> values;
        while (fields >> field)
            values.push_back(field);
        if (values.size() < 13)
            continue;
        const double seconds = (std::stod(values[11]) + std::stod(values[12])) / tick;
        if (name == "vantrel-writer")
            times.WriterSeconds = seconds;
        else
            times.SamplerSeconds = std::max(times.SamplerSeconds, seconds);
    }
    return times;
}

void BM_LongRecording(benchmark::State& state)
{
    const int seconds = RecordingSeconds();
    const std::filesystem::path script = ScratchBase() / ("vantrel-bench-status-" + std::to_string(getpid()));
    std::ofstream(script) << "8 16 24\n";
    std::vector<std::string> environment;
    for (char** each = environ; *each != nullptr; ++each)
        if (!std::string(*each).starts_with("VANTREL_SIM_"))
            environment.emplace_back(*each);
    environment.push_back("VANTREL_SIM_STATUS=" + script.string());
    std::vector<char*> envp;
    for (std::string& each : environment)
        envp.push_back(each.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {Capture,      "--time",   std::to_string(seconds) + "s",
                                          "--interval", "0",        "--resample",
                                          "1000000",    "--format", "binary",
                                          "-o",         "/dev/null"};
    std::vector<char*> argv;
    for (std::string& each : arguments)
        argv.push_back(each.data());
    argv.push_back(nullptr);

    double startMiB = 0;
    double endMiB = 0;
    TThreadTimes times;
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawn(&pid, Capture.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            state.SkipWithError("cannot start vantrel-capture");
            break;
        }
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        startMiB = ResidentMiB(pid);
        // The last look a second before its end.
        std::this_thread::sleep_until(started + std::chrono::seconds(seconds - 1));
        endMiB = ResidentMiB(pid);
        times = ThreadTimes(pid);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("vantrel-capture failed");
    }
    std::filesystem::remove(script);
    const double wall = seconds - 1;
    const std::string length = std::to_string(seconds) + " s";
    Report({"recording/long_resident_growth",
            "MiB",
            {"resident size's growth from 10 s to the end of " + length, SpreadOf({endMiB - startMiB})},
            {"resident size at 10 s", SpreadOf({startMiB})},
            FigureAtMost(8)});
    Report({"recording/long_writer_cpu",
            "%",
            {"CPU time per wall time of the writer thread, " + length, SpreadOf({100 * times.WriterSeconds / wall})},
            {"of the sampling thread", SpreadOf({100 * times.SamplerSeconds / wall})},
            InformationOnly});
}

}  // namespace

BENCHMARK(BM_LongRecording)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
