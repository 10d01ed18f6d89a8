// SPDX-License-Identifier: GPL-3.0-or-later
// A full buffer dump beside its floor, measured in the same run, turn about: the same
// bytes, prepared beforehand, written by 128-byte write calls to a file opened, locked
// and emptied the same way. Both write into a fresh directory on tmpfs (/dev/shm when it
// is there), so the figures are the program's own work and its system calls, not a disk.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/Exceptions.h"
#include "sampling/SampleBuffer.h"
#include "tests/support/TempCurrentDirectory.h"
#include "dump/BufferDump.h"

namespace {

using Clock = std::chrono::steady_clock;

// On tmpfs where there is one, so that the figures are of the program and not the disk.
std::filesystem::path ScratchBase()
{
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
}

std::string ReadDumpFile()
{
    std::ifstream in(DumpFileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The floor: the file opened, locked and emptied as the dump does it, then `bytes` in
// 128-byte writes.
void WriteInPieces(const std::string& bytes)
{
    const int fd = ::open(DumpFileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    benchmark::DoNotOptimize(::flock(fd, LOCK_EX | LOCK_NB));
    benchmark::DoNotOptimize(::ftruncate(fd, 0));
    for (std::size_t at = 0; at < bytes.size(); at += 128)
        benchmark::DoNotOptimize(::write(fd, bytes.data() + at, std::min<std::size_t>(128, bytes.size() - at)));
    ::close(fd);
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

// Samples of every line length, as a run on a busy port leaves them.
void BM_DumpBesideFloor(benchmark::State& state)
{
    const TempCurrentDirectory directory(ScratchBase());
    for (std::size_t i = 0; i < MaxSampleCount; ++i)
        SampleBuffer[i] = static_cast<std::uint8_t>(i * 13);
    std::string bytes;
    try {
        DumpBuffer();
        bytes = ReadDumpFile();
    } catch (const EInOutError& error) {
        state.SkipWithError(error.what());
        return;
    }

    std::vector<double> dumpMs;
    std::vector<double> floorMs;
    dumpMs.reserve(1 << 12);
    floorMs.reserve(1 << 12);
    for (auto _ : state) {
        const auto start = Clock::now();
        WriteInPieces(bytes);
        const auto floorEnd = Clock::now();
        DumpBuffer();
        const auto dumpEnd = Clock::now();
        floorMs.push_back(Milliseconds(floorEnd - start));
        dumpMs.push_back(Milliseconds(dumpEnd - floorEnd));
        state.SetIterationTime(std::chrono::duration<double>(dumpEnd - floorEnd).count());
    }
    const double dump = Median(dumpMs);
    const double floor = Median(floorMs);
    state.counters["dump_ms"] = dump;
    state.counters["floor_ms"] = floor;
    state.counters["ratio"] = dump / floor;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(BM_DumpBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
