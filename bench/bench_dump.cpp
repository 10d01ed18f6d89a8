// SPDX-License-Identifier: GPL-3.0-or-later
// A full buffer dump beside its floors, measured turn about (bench/SideBySide.h): the same
// bytes, prepared beforehand, written to a file opened, locked and emptied the same way, in
// one write (the floor), and in 128-byte writes, as the dump file's writer must write them
// (the goal is set against these). All write into a fresh directory on tmpfs (/dev/shm
// when it is there), so the figures are the program's own work and its system calls, not
// a disk.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/Scratch.h"
#include "bench/SideBySide.h"
#include "dump/BufferDump.h"
#include "runtime/Exceptions.h"
#include "sampling/SampleBuffer.h"
#include "tests/support/TempCurrentDirectory.h"

namespace {

std::string ReadDumpFile()
{
    std::ifstream in(DumpFileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file opened, locked and emptied as the dump does it, then `bytes` written in writes
// of at most `piece` bytes.
void WriteInPieces(const std::string& bytes, std::size_t piece)
{
    const int fd = ::open(DumpFileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    benchmark::DoNotOptimize(::flock(fd, LOCK_EX | LOCK_NB));
    benchmark::DoNotOptimize(::ftruncate(fd, 0));
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        benchmark::DoNotOptimize(::write(fd, bytes.data() + at, std::min(piece, bytes.size() - at)));
    ::close(fd);
}

constexpr int Rounds = 51;
constexpr std::size_t DumpPiece = 128;  // what the dump file's writer writes at a time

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

    std::vector<TSpread> writes;
    for (auto _ : state)
        writes = Interleave(Rounds, {
                                        [] { return ElapsedMs(DumpBuffer); },
                                        [&] { return ElapsedMs([&] { WriteInPieces(bytes, bytes.size()); }); },
                                        [&] { return ElapsedMs([&] { WriteInPieces(bytes, DumpPiece); }); },
                                    });
    const TSide dump{"the full dump (" + std::to_string(bytes.size()) + " bytes)", writes[0]};
    Report({"dump/beside_one_write", "ms", dump, {"the same bytes in one write", writes[1]}, InformationOnly});
    Report({"dump/beside_128_byte_writes",
            "ms",
            dump,
            {"the same bytes in 128-byte writes", writes[2]},
            RatioAtMost(1.3)});
}

BENCHMARK(BM_DumpBesideFloor)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
