// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimedVcd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include "output/CaptureView.h"
#include "output/FileReplacement.h"
#include "output/TimeGrid.h"
#include "sampling/CaptureStatistics.h"
#include "sampling/SampleTimes.h"

namespace {

constexpr std::uint64_t LongestTickNs = 100'000'000'000;  // 100 s, VCD's coarsest

// Output goes to the file in pieces of about this size.
constexpr std::size_t PieceBytes = 1 << 16;

// The identifier of the k-th line, as libsigrok names its channels.
char Identifier(std::size_t line)
{
    return static_cast<char>('!' + line);
}

}  // namespace

std::string TimedVcdDeclarations(std::uint64_t tickNs, const TSampleLines& lines)
{
    std::string text = "$timescale " + VcdTimescale(tickNs) + " $end\n$scope module vantrel $end\n";
    for (std::size_t line = 0; line < lines.Count(); ++line)
        text += std::string("$var wire 1 ") + Identifier(line) + " " + std::string(lines.Name(line)) + " $end\n";
    return text + "$upscope $end\n$enddefinitions $end\n";
}

std::string TimedVcdHeader(std::uint64_t tickNs, const TCaptureStatistics* measured,
                           const std::optional<TTriggerMark>& trigger, const TSampleLines& lines)
{
    const std::string count = !measured ? "Each sample at its measured time, rounded"
                              : measured->Taken == 1
                                  ? "1 sample at its measured time, rounded"
                                  : std::to_string(measured->Taken) + " samples at their measured times, each rounded";
    const std::string periods =
        measured ? "  Median period " + std::to_string(measured->MedianPeriodNs) + " ns, mean period " +
                       std::to_string(static_cast<std::uint64_t>(std::llround(measured->MeanPeriodNs()))) + " ns.\n"
                 : "";
    return "$version Vantrel $end\n$comment\n  " + count +
           " to the nearest tick; changes closer together than a tick are merged, the last sample's values "
           "standing.\n" +
           periods + (trigger ? "  " + TriggerMarkText(*trigger) + "\n" : "") + "$end\n" +
           TimedVcdDeclarations(tickNs, lines);
}

bool TVcdChanges::AppendTick(std::string& text)
{
    const TSample changed = first_ ? lines_.Mask() : static_cast<TSample>((standing_ ^ written_) & lines_.Mask());
    written_ = standing_;
    if (changed == 0)
        return false;
    text += '#';
    text += std::to_string(tick_);
    text += first_ ? "\n$dumpvars\n" : "\n";
    // Made aside and appended whole: one append a tick, not three a change.
    char changes[3 * TSampleLines::MostLines];
    std::size_t length = 0;
    for (std::size_t line = 0; line < lines_.Count(); ++line) {
        if (lines_.Level(changed, line) != 0) {
            changes[length++] = static_cast<char>('0' + lines_.Level(standing_, line));
            changes[length++] = Identifier(line);
            changes[length++] = '\n';
        }
    }
    text.append(changes, length);
    if (first_)
        text += "$end\n";
    first_ = false;
    return true;
}

bool TVcdChanges::Take(std::string& text, std::uint64_t tick, TSample value)
{
    // Most ticks change no line: told apart here, before the call.
    const bool changes = first_ || ((standing_ ^ written_) & lines_.Mask()) != 0;
    const bool appended = taken_ > 0 && tick != tick_ && changes && AppendTick(text);
    tick_ = tick;
    standing_ = value;
    ++taken_;
    return appended;
}

void TVcdChanges::End(std::string& text)
{
    if (taken_ > 0)
        AppendTick(text);
}

std::uint64_t TimedVcdTickNanoseconds(double periodNs)
{
    // Rounding to a tick is off by at most half of one: half a tick within a tenth of the
    // period is a tick of at most a fifth of it.
    std::uint64_t tick = 1;
    while (tick < LongestTickNs && static_cast<double>(tick * 10) <= periodNs / 5)
        tick *= 10;
    return tick;
}

std::string VcdTimescale(std::uint64_t tickNanoseconds)
{
    constexpr std::array<const char*, 4> Units = {"ns", "us", "ms", "s"};
    std::size_t unit = 0;
    std::uint64_t multiplier = tickNanoseconds;
    while (multiplier >= 1000 && unit + 1 < Units.size()) {
        multiplier /= 1000;
        ++unit;
    }
    return std::to_string(multiplier) + " " + Units[unit];
}

void WriteTimedVcd(TFileReplacement& file, const TCaptureView& capture)
{
    if (capture.Times == nullptr || capture.Times->Capacity() < capture.Count)
        file.Fail("the vcd-timed format needs each sample's time");
    const TCaptureStatistics statistics = capture.Statistics != nullptr
                                              ? *capture.Statistics
                                              : MeasureCapture(*capture.Times, capture.Count, capture.Count, 0);
    // A single sample has no period: the rate stands for it.
    const double periodNs = statistics.MedianPeriodNs > 0 ? static_cast<double>(statistics.MedianPeriodNs)
                            : capture.SampleRateHz > 0    ? 1e9 / static_cast<double>(capture.SampleRateHz)
                                                          : 1.0;
    const std::uint64_t tickNs = TimedVcdTickNanoseconds(periodNs);

    std::string text = TimedVcdHeader(tickNs, &statistics, capture.Trigger, capture.Lines);
    TVcdChanges changes(capture.Lines);
    capture.Times->ForEachNanoseconds(capture.Count, [&](std::size_t i, std::uint64_t ns) {
        changes.Take(text, (ns + tickNs / 2) / tickNs, capture.Samples[i]);
        if (text.size() >= PieceBytes) {
            file.Write(text);
            text.clear();
        }
    });
    changes.End(text);
    const std::uint64_t lastDuration =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(periodNs / static_cast<double>(tickNs))));
    text += '#' + std::to_string(changes.Tick() + lastDuration) + '\n';
    file.Write(text);
}

std::uint64_t FixedRateVcdTickNanoseconds(std::uint64_t rateHz)
{
    return rateHz > 1'000'000 ? 1 : rateHz > 1'000 ? 1'000 : 1'000'000;
}

std::uint64_t FixedRateVcdTick(std::uint64_t k, std::uint64_t rateHz, std::uint64_t tickNs)
{
    const TWideProduct ticksPerSecond = 1'000'000'000u / tickNs;
    return static_cast<std::uint64_t>((static_cast<TWideProduct>(k) * ticksPerSecond + rateHz / 2) / rateHz);
}

std::string FixedRateVcdHeader(std::uint64_t rateHz, const std::optional<TTriggerMark>& trigger,
                               const TSampleLines& lines)
{
    const std::unique_ptr<char, void (*)(void*)> rate(sr_samplerate_string(rateHz), g_free);
    return "$version Vantrel $end\n$comment\n  A sample at each time of a fixed rate of " + std::string(rate.get()) +
           ".\n$end\n" + (trigger ? "$comment\n  " + TriggerMarkText(*trigger) + "\n$end\n" : "") +
           TimedVcdDeclarations(FixedRateVcdTickNanoseconds(rateHz), lines);
}

void WriteFixedRateVcd(TFileReplacement& file, const TCaptureView& capture)
{
    if (capture.SampleRateHz == 0)
        file.Fail("the vcd format needs a sample rate");  // its timescale comes from it
    const std::uint64_t rate = capture.SampleRateHz;
    const std::uint64_t tickNs = FixedRateVcdTickNanoseconds(rate);
    std::string text = FixedRateVcdHeader(rate, capture.Trigger, capture.Lines);
    TVcdChanges changes(capture.Lines);
    ForEachPiece(capture, PieceBytes, [&](const TSample* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            changes.Take(text, FixedRateVcdTick(changes.Taken(), rate, tickNs), samples[i]);
        file.Write(text);
        text.clear();
    });
    changes.End(text);
    text += '#' + std::to_string(FixedRateVcdTick(changes.Taken(), rate, tickNs)) + '\n';
    file.Write(text);
}
