// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VCDs of every capture, written whole or as a stream (StreamWriter.h), in one plain
// layout (one change a line, the first values in $dumpvars) that both sigrok's reader and
// GTKWave's take. vcd-timed stands every change at the time its sample was measured, for
// captures whose sample period was not constant:
//
// The timescale is the coarsest power of ten, from 1 ns (the times' own resolution) to
// 100 s, whose rounding keeps every time within a tenth of the median sample period: the
// mean would let one stall (a stopped process) coarsen the tick for every other sample.
// Each sample's time is rounded to its nearest tick, so every change stands within half a
// tick of its sample's measured time, whatever the gaps. Where several samples fall into
// one tick, the last one's values stand there: changes closer together than a tick are
// merged (the file's comment says so). The last sample lasts one median period.

#include <cstdint>
#include <optional>
#include <string>

#include "output/CaptureView.h"
#include "sampling/SampleLines.h"

struct TCaptureStatistics;
class TFileReplacement;

// One tick of the coarsest timescale that keeps each time within a tenth of `periodNs`.
std::uint64_t TimedVcdTickNanoseconds(double periodNs);

// The timescale of a tick, as VCD writes it: "1 ns", "10 us", "100 s".
std::string VcdTimescale(std::uint64_t tickNanoseconds);

// From $timescale to $enddefinitions: the declarations of `lines`, a wire each.
std::string TimedVcdDeclarations(std::uint64_t tickNanoseconds, const TSampleLines& lines);

// The header of a timed VCD, to $enddefinitions: its comment gives the sample count and the
// median and mean periods when `measured` has them (a capture's), which a stream cannot know
// at its start; the trigger's place where there is one.
std::string TimedVcdHeader(std::uint64_t tickNanoseconds, const TCaptureStatistics* measured,
                           const std::optional<TTriggerMark>& trigger, const TSampleLines& lines);

// A VCD's changes as its values come, each at its tick, in order: values at one tick merge,
// the last one's standing; a tick's changes are appended ("#TICK", then a line a changed
// line of `lines`, the first tick's values in $dumpvars) once a later tick begins, or by End.
class TVcdChanges {
public:
    explicit TVcdChanges(const TSampleLines& lines) : lines_(lines) {}

    // Takes `value` at `tick` (not before the last one's). Returns whether the tick before
    // it was appended (it held a change).
    bool Take(std::string& text, std::uint64_t tick, TSample value);
    // Appends the last tick's changes.
    void End(std::string& text);

    std::uint64_t Taken() const { return taken_; }
    std::uint64_t Tick() const { return tick_; }  // the last value's

private:
    bool AppendTick(std::string& text);

    TSampleLines lines_;
    std::uint64_t taken_ = 0;
    std::uint64_t tick_ = 0;
    TSample standing_ = 0;  // the last value
    TSample written_ = 0;   // the values as the text has them
    bool first_ = true;     // no tick appended yet
};

// A VCD at one fixed rate, written whole or as a stream, in the same layout: sample k stands
// at tick round(k x ticks a second / rate), the timescale as libsigrok's VCD module chooses
// it (the tick sigrok-cli shows as the rate): 1 ns above 1 MHz, 1 us above 1 kHz, 1 ms at or
// below, so that no two samples share a tick.
std::uint64_t FixedRateVcdTickNanoseconds(std::uint64_t rateHz);
// The tick of sample k; that of the sample count is where the file ends.
std::uint64_t FixedRateVcdTick(std::uint64_t k, std::uint64_t rateHz, std::uint64_t tickNs);
// Its header, to $enddefinitions, with the trigger's place in a comment of its own.
std::string FixedRateVcdHeader(std::uint64_t rateHz, const std::optional<TTriggerMark>& trigger,
                               const TSampleLines& lines);

// Writes the capture, which holds at least one sample and must carry its times and their
// statistics, to `file`.
// Raises TOutputError.
void WriteTimedVcd(TFileReplacement& file, const TCaptureView& capture);

// Writes the capture at its SampleRateHz (not 0), which holds at least one sample, to `file`.
// Raises TOutputError.
void WriteFixedRateVcd(TFileReplacement& file, const TCaptureView& capture);
