// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture from its last sample to the start of its writing (the goal: within a
// millisecond): the real program on the simulated port, whose log stamps each read on
// CLOCK_MONOTONIC, and the output folder watched with inotify for the writer's private
// folder, stamped on the same clock as the event arrives. The floor is the same watch's
// own latency: a folder made by another thread right after it reads the clock. The two
// are taken turn about, 30 rounds.

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/SideBySide.h"

extern char** environ;

namespace {

long long Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// A scratch folder of its own, removed with what is in it.
struct TScratch {
    TScratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        Path = mkdtemp(pattern.data());
    }
    ~TScratch() { std::filesystem::remove_all(Path); }
    std::string Path;
};

// Waits for the next folder made in the watched folder; returns its arrival time.
long long NextFolderMade(int watch)
{
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t n = read(watch, buffer, sizeof buffer);
        const long long arrived = Now();
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_CREATE) != 0 && (event->mask & IN_ISDIR) != 0)
                return arrived;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

long long LastReadTime(const std::string& log)
{
    std::ifstream in(log);
    long long last = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string event, address, value;
        long long t = 0;
        if (words >> event >> address >> value >> t && event == "R")
            last = t;
    }
    return last;
}

// One capture of 2000 samples at 10 µs: µs from its last read to its writer's folder.
double CaptureEndToWriting()
{
    const std::string program = std::string(VANTREL_DEMO_DIR) + "/vantrel-capture";
    TScratch out;
    TScratch port;
    const std::string log = port.Path + "/port.log";
    std::ofstream(port.Path + "/status.txt") << "0x42";
    const int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, out.Path.c_str(), IN_CREATE);
    std::vector<std::string> arguments = {
        program, "--samples", "2000", "--interval", "10", "-o", out.Path + "/capture.csv"};
    std::vector<std::string> environment = {"VANTREL_SIM_STATUS=" + port.Path + "/status.txt",
                                            "VANTREL_SIM_LOG=" + log};
    std::vector<char*> argv, envp;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "bench_capture_end: cannot start %s\n", program.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    NextFolderMade(watch);                            // the check before the port opens
    const long long writing = NextFolderMade(watch);  // the write's
    int status = 0;
    waitpid(child, &status, 0);
    close(watch);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_capture_end: the capture failed\n");
        std::exit(1);
    }
    return static_cast<double>(writing - LastReadTime(log)) / 1e3;
}

// µs from a folder made by another thread to its event's arrival.
double FolderMadeToItsEvent(const TScratch& out, int made)
{
    const int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, out.Path.c_str(), IN_CREATE);
    long long before = 0;
    std::thread maker([&] {
        before = Now();
        mkdir((out.Path + "/" + std::to_string(made)).c_str(), 0700);
    });
    const long long arrived = NextFolderMade(watch);
    maker.join();
    close(watch);
    return static_cast<double>(arrived - before) / 1e3;
}

}  // namespace

int main()
{
    const TScratch floorFolder;
    int made = 0;
    const std::vector<TSpread> spreads = Interleave(
        30, {[] { return CaptureEndToWriting(); }, [&] { return FolderMadeToItsEvent(floorFolder, made++); }});
    Report({"capture/last_sample_to_writing",
            "us",
            {"vantrel-capture, last read to the writer's folder", spreads[0]},
            {"a folder made to its inotify event", spreads[1]},
            FigureAtMost(1000)});
    return 0;
}
