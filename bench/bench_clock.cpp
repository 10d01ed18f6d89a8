// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's time-stamp counter (TSC) beside CLOCK_MONOTONIC, the programs' clock:
// whether it could take the clock's place, and what that would gain.
//
//   1. The TSC is calibrated against CLOCK_MONOTONIC at the start (a least-squares line
//      through pairs of readings taken every millisecond), once over 2 s, the best a
//      benchmark can give it, and once over the first 100 ms of them, what a program can
//      spend before its first sample; then, at every second of the run and at its end, the
//      time each gives is compared with CLOCK_MONOTONIC's. The largest deviation is the
//      figure; the TSC could take the clock's place only if it stayed within 100 ns with
//      the calibration a program can make, and the last line says whether it did.
//      The same against CLOCK_MONOTONIC_RAW, which no NTP slewing moves, tells a slewed
//      clock from a drifting counter; the kernel's frequency correction (adjtimex) is shown
//      at the start and the end.
//   2. The cost of one read of each clock, and the reads per second of the pattern wait
//      (which keeps each read's time) with each as its counter, through a counting reader
//      as in bench_trigger.
//
// The run lasts VANTREL_BENCH_CLOCK_SECONDS seconds (default 20; scripts/bench --long
// makes it ten minutes).

#include <benchmark/benchmark.h>
#include <sys/timex.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/SideBySide.h"
#include "runtime/MonotonicClock.h"
#include "sampling/DelayProcs2.h"
#include "sampling/RunLoops.h"

namespace {

constexpr std::uint32_t Status = 0x379;
constexpr int Rounds = 15;
// The long calibration is the best a benchmark can give the TSC; the short one what a program
// can spend before its first sample.
constexpr double CalibrationSeconds = 2;
constexpr double ShortCalibrationSeconds = 0.1;
constexpr double LimitNs = 100;

std::uint64_t Rdtscp()
{
    unsigned int processor = 0;
    return __rdtscp(&processor);
}

std::int64_t ClockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t{now.tv_sec} * NanosecondsPerSecond + now.tv_nsec;
}

// A TSC reading and the clock's time at the same moment: the TSC read between two clock
// reads, the closest of several tries (a try that a stall split says little).
struct TPair {
    double Tsc = 0;
    double Ns = 0;
};

TPair ReadPair(clockid_t clock)
{
    std::int64_t closest = INT64_MAX;
    TPair pair;
    for (int i = 0; i < 32; ++i) {
        const std::int64_t before = ClockNs(clock);
        const std::uint64_t tsc = Rdtscp();
        const std::int64_t after = ClockNs(clock);
        if (after - before < closest) {
            closest = after - before;
            pair = {static_cast<double>(tsc), static_cast<double>(before) + static_cast<double>(after - before) / 2};
        }
    }
    return pair;
}

// ns = Origin.Ns + (tsc - Origin.Tsc) x NsPerTick.
struct TCalibration {
    TPair Origin;
    double NsPerTick = 0;

    double Ns(double tsc) const { return Origin.Ns + (tsc - Origin.Tsc) * NsPerTick; }
};

// Pairs taken every millisecond over `seconds`.
std::vector<TPair> PairsOver(clockid_t clock, double seconds)
{
    std::vector<TPair> pairs;
    const std::int64_t end = ClockNs(clock) + static_cast<std::int64_t>(seconds * 1e9);
    while (ClockNs(clock) < end) {
        pairs.push_back(ReadPair(clock));
        SleepUntilNs(MonotonicNs() + 1'000'000);
    }
    return pairs;
}

// A least-squares line through the pairs of the first `seconds` of `pairs`.
TCalibration Fit(const std::vector<TPair>& pairs, double seconds)
{
    const TPair origin = pairs.front();
    double meanX = 0, meanY = 0, n = 0;
    for (const TPair& p : pairs) {
        if (p.Ns - origin.Ns > seconds * 1e9)
            break;
        meanX += p.Tsc - origin.Tsc;
        meanY += p.Ns - origin.Ns;
        ++n;
    }
    meanX /= n;
    meanY /= n;
    double xx = 0, xy = 0;
    for (const TPair& p : pairs) {
        if (p.Ns - origin.Ns > seconds * 1e9)
            break;
        xx += (p.Tsc - origin.Tsc - meanX) * (p.Tsc - origin.Tsc - meanX);
        xy += (p.Tsc - origin.Tsc - meanX) * (p.Ns - origin.Ns - meanY);
    }
    return {{origin.Tsc + meanX, origin.Ns + meanY}, xy / xx};
}

bool CpuFlag(const std::string& flag)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("flags", 0) == 0)
            return (line + " ").find(" " + flag + " ") != std::string::npos;
    return false;
}

std::string ClockSource()
{
    std::ifstream file("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    return std::getline(file, name) ? name : "unknown";
}

// The kernel's frequency correction of the system clock, in parts per million, and whether
// it is synchronised (by an NTP daemon).
void PrintFrequencyCorrection(const char* when)
{
    timex state{};
    const int status = adjtimex(&state);
    std::printf("kernel's clock correction at %s: %+.3f ppm, offset %ld, %s\n", when,
                static_cast<double>(state.freq) / 65536.0, state.offset,
                status == TIME_ERROR ? "not synchronised" : "synchronised");
}

double RunSeconds()
{
    const char* text = std::getenv("VANTREL_BENCH_CLOCK_SECONDS");
    const double seconds = text ? std::atof(text) : 20;
    return seconds > 0 ? seconds : 20;
}

struct TDeviation {
    double LargestNs = 0;  // in absolute value, signed
    double AtSeconds = 0;
    double EndNs = 0;
    void Take(double ns, double seconds)
    {
        if (std::fabs(ns) > std::fabs(LargestNs)) {
            LargestNs = ns;
            AtSeconds = seconds;
        }
        EndNs = ns;
    }
};

struct TDeviations {
    TDeviation Short;  // calibrated over ShortCalibrationSeconds against CLOCK_MONOTONIC
    TDeviation Long;   // over CalibrationSeconds
};

// The TSC's time against each clock, every second for `seconds`.
TDeviations CompareOverTheRun(double seconds)
{
    const std::vector<TPair> monotonicPairs = PairsOver(CLOCK_MONOTONIC, CalibrationSeconds);
    const TCalibration monotonic = Fit(monotonicPairs, CalibrationSeconds);
    const TCalibration monotonicShort = Fit(monotonicPairs, ShortCalibrationSeconds);
    const TCalibration raw = Fit(PairsOver(CLOCK_MONOTONIC_RAW, CalibrationSeconds), CalibrationSeconds);
    std::printf(
        "TSC calibrated over %.0f s: %.6f MHz against CLOCK_MONOTONIC, %.6f MHz against "
        "CLOCK_MONOTONIC_RAW; over its first %.0f ms, %.6f MHz\n",
        CalibrationSeconds, 1e3 / monotonic.NsPerTick, 1e3 / raw.NsPerTick, ShortCalibrationSeconds * 1e3,
        1e3 / monotonicShort.NsPerTick);
    TDeviation fromMonotonic, fromMonotonicShort, fromRaw;
    const std::int64_t start = MonotonicNs();
    const auto total = static_cast<std::int64_t>(seconds * 1e9);
    const std::int64_t reportEvery = std::max<std::int64_t>(total / 10, NanosecondsPerSecond);
    std::int64_t nextReport = reportEvery;
    for (std::int64_t at = NanosecondsPerSecond;; at += NanosecondsPerSecond) {
        const std::int64_t point = std::min(at, total);
        SleepUntilNs(start + point);
        const TPair m = ReadPair(CLOCK_MONOTONIC);
        const TPair r = ReadPair(CLOCK_MONOTONIC_RAW);
        const double s = static_cast<double>(point) / 1e9;
        fromMonotonic.Take(monotonic.Ns(m.Tsc) - m.Ns, s);
        fromMonotonicShort.Take(monotonicShort.Ns(m.Tsc) - m.Ns, s);
        fromRaw.Take(raw.Ns(r.Tsc) - r.Ns, s);
        if (point >= nextReport || point == total) {
            std::printf(
                "  at %6.0f s: TSC %+9.1f ns from CLOCK_MONOTONIC, %+9.1f ns from CLOCK_MONOTONIC_RAW; "
                "calibrated over %.0f ms, %+11.1f ns from CLOCK_MONOTONIC\n",
                s, fromMonotonic.EndNs, fromRaw.EndNs, ShortCalibrationSeconds * 1e3, fromMonotonicShort.EndNs);
            std::fflush(stdout);
            nextReport += reportEvery;
        }
        if (point == total)
            break;
    }
    std::printf(
        "largest deviation: %+.1f ns from CLOCK_MONOTONIC (at %.0f s), %+.1f ns from CLOCK_MONOTONIC_RAW "
        "(at %.0f s); at the end %+.1f and %+.1f ns, a drift of %+.3f and %+.3f ns/s\n",
        fromMonotonic.LargestNs, fromMonotonic.AtSeconds, fromRaw.LargestNs, fromRaw.AtSeconds, fromMonotonic.EndNs,
        fromRaw.EndNs, fromMonotonic.EndNs / seconds, fromRaw.EndNs / seconds);
    return {fromMonotonicShort, fromMonotonic};
}

// Nanoseconds per read of `read`, over many reads.
template <typename Read>
double NsPerRead(Read read)
{
    constexpr int Reads = 2'000'000;
    return ElapsedNs([&] {
               for (int i = 0; i < Reads; ++i)
                   benchmark::DoNotOptimize(read());
           }) /
           Reads;
}

// The counting reader of bench_trigger: 0xFF until read `triggerAt`, which meets the pattern.
struct TCountingPort {
    static inline std::uint64_t reads = 0;
    static inline std::uint64_t triggerAt = 0;
    static std::uint8_t Read(std::uint32_t) { return ++reads == triggerAt ? 0x10 : 0xFF; }
};

// /ERROR at 0, ONLINE at 1, BUSY falling.
const TTriggerPattern ThreeConditions{0x18, 0x10, 0, 0x80, 0};

// Reads per second, in millions, of the pattern wait at interval 0 on the counter in use.
double PatternWaitReadsPerSecond()
{
    constexpr std::uint64_t Reads = 4'000'000;
    TPortRead read = TCountingPort::Read;
    benchmark::DoNotOptimize(read);
    const std::atomic<bool> stop{false};
    std::uint8_t kept = 0;
    std::int64_t lastTick = 0;
    TCountingPort::reads = 0;
    TCountingPort::triggerAt = Reads;
    const double ns = ElapsedNs([&] {
        const TPatternRead met = WaitForPattern(read, Status, ThreeConditions, 0, stop, [&](TSample v, std::int64_t t) {
            kept ^= static_cast<std::uint8_t>(v);
            lastTick = t;
            benchmark::DoNotOptimize(lastTick);
        });
        if (!met.Met)
            std::abort();
    });
    benchmark::DoNotOptimize(kept);
    return static_cast<double>(Reads) / ns * 1e3;
}

std::int64_t tscHz = 0;
std::int64_t TscFrequency()
{
    return tscHz;
}
std::int64_t TscRead()
{
    return static_cast<std::int64_t>(Rdtscp());
}

void CompareTheCosts(const TCalibration& calibration)
{
    const std::vector<TSpread> reads =
        Interleave(Rounds, {[] { return NsPerRead([] { return MonotonicNs(); }); }, [] { return NsPerRead(Rdtscp); },
                            [] { return NsPerRead([] { return __rdtsc(); }); }});
    Report({"clock/read_cost",
            "ns",
            {"one rdtscp", reads[1]},
            {"one CLOCK_MONOTONIC read (vDSO)", reads[0]},
            InformationOnly});
    Report({"clock/read_cost_rdtsc",
            "ns",
            {"one rdtsc (not ordered after the port's read)", reads[2]},
            {"one CLOCK_MONOTONIC read (vDSO)", reads[0]},
            InformationOnly});

    tscHz = std::llround(1e9 / calibration.NsPerTick);
    const std::vector<TSpread> waits = Interleave(Rounds, {[] {
                                                               SetCounterSource(MonotonicCounter());
                                                               ReadTimerFrequency();
                                                               return PatternWaitReadsPerSecond();
                                                           },
                                                           [] {
                                                               SetCounterSource({TscFrequency, TscRead});
                                                               ReadTimerFrequency();
                                                               return PatternWaitReadsPerSecond();
                                                           }});
    SetCounterSource(MonotonicCounter());
    ReadTimerFrequency();
    Report({"clock/pattern_wait_reads",
            "M/s",
            {"pattern wait timed by rdtscp", waits[1]},
            {"pattern wait timed by CLOCK_MONOTONIC", waits[0]},
            InformationOnly});
}

}  // namespace

int main()
{
    const bool constant = CpuFlag("constant_tsc");
    const bool nonstop = CpuFlag("nonstop_tsc");
    std::printf("TSC: constant_tsc %s, nonstop_tsc %s, rdtscp %s; the kernel's clock source: %s\n",
                constant ? "yes" : "MISSING", nonstop ? "yes" : "MISSING", CpuFlag("rdtscp") ? "yes" : "MISSING",
                ClockSource().c_str());
    if (!constant || !nonstop)
        std::printf(
            "without constant_tsc and nonstop_tsc the TSC's rate follows the processor's frequency or "
            "stops in sleep states: it cannot serve as a clock\n");

    CompareTheCosts(Fit(PairsOver(CLOCK_MONOTONIC, 0.2), 0.2));

    const double seconds = RunSeconds();
    PrintFrequencyCorrection("the start");
    const TDeviations deviations = CompareOverTheRun(seconds);
    PrintFrequencyCorrection("the end");
    const std::string run = std::to_string(std::lround(seconds)) + "s";
    const double best = std::fabs(deviations.Long.LargestNs);
    const double affordable = std::fabs(deviations.Short.LargestNs);
    // Figures, not goals: the limit decides whether the TSC could take the clock's place,
    // which the last line says; the programs keep CLOCK_MONOTONIC unless it could.
    Report({"clock/tsc_deviation_" + run,
            "ns",
            {"largest |TSC time - CLOCK_MONOTONIC|, calibrated over 2 s", {best, best, best, 1}},
            {"none", {0, 0, 0, 1}},
            InformationOnly});
    Report({"clock/tsc_deviation_" + run + "_from_100ms",
            "ns",
            {"the same, calibrated over the first 100 ms", {affordable, affordable, affordable, 1}},
            {"none", {0, 0, 0, 1}},
            InformationOnly});
    // The programs could only calibrate in the moments before their first sample.
    if (seconds < 600)
        std::printf(
            "TSC %.0f ns from CLOCK_MONOTONIC in %.0f s, calibrated over its first %.0f ms: a short run "
            "decides nothing; the decision takes ten minutes (VANTREL_BENCH_CLOCK_SECONDS=600 or "
            "scripts/bench --long)\n",
            affordable, seconds, ShortCalibrationSeconds * 1e3);
    else if (affordable <= LimitNs && constant && nonstop)
        std::printf(
            "TSC stayed within %.0f ns of CLOCK_MONOTONIC over %.0f s, calibrated over %.0f ms: it could "
            "take the clock's place\n",
            affordable, seconds, ShortCalibrationSeconds * 1e3);
    else
        std::printf(
            "TSC drifted %.3f us from CLOCK_MONOTONIC in %.0f s, calibrated over its first %.0f ms as a "
            "program can before its first sample: not used (calibrated over %.0f s: %.0f ns)\n",
            affordable / 1e3, seconds, ShortCalibrationSeconds * 1e3, CalibrationSeconds, best);
    return 0;
}
