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

#include "sampling/CaptureStatistics.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"
#include "sampling/TimeGrid.h"
#include "output/CaptureView.h"
#include "output/FileReplacement.h"

namespace {

constexpr std::uint64_t LongestTickNs = 100'000'000'000;  // 100 s, VCD's coarsest

// Output goes to the file in pieces of about this size.
constexpr std::size_t PieceBytes = 1 << 16;

// The identifier of status line k (bit 3 + k), as libsigrok names its channels.
char Identifier(int line)
{
    return static_cast<char>('!' + line);
}

std::string Header(std::uint64_t tickNs, const TCaptureStatistics& statistics,
                   const std::optional<TTriggerMark>& trigger)
{
    const std::string count = statistics.Taken == 1 ? "1 sample at its measured time, rounded"
                                                    : std::to_string(statistics.Taken) +
                                                          " samples at their measured times, each rounded";
    return "$version Vantrel $end\n$comment\n  " + count +
           " to the nearest tick; changes closer together than a tick are merged, the last sample's values "
           "standing.\n  Median period " +
           std::to_string(statistics.MedianPeriodNs) + " ns, mean period " +
           std::to_string(static_cast<std::uint64_t>(std::llround(statistics.MeanPeriodNs()))) + " ns.\n" +
           (trigger ? "  " + TriggerMarkText(*trigger) + "\n" : "") + "$end\n" + TimedVcdDeclarations(tickNs);
}

}  // namespace

std::string TimedVcdDeclarations(std::uint64_t tickNs)
{
    std::string text = "$timescale " + VcdTimescale(tickNs) + " $end\n$scope module vantrel $end\n";
    for (int line = 0; line < StatusLineCount; ++line)
        text += std::string("$var wire 1 ") + Identifier(line) + " " + std::string(StatusLineNames[line]) + " $end\n";
    return text + "$upscope $end\n$enddefinitions $end\n";
}

void AppendTimedVcdChange(std::string& text, std::uint64_t tick, std::uint8_t sample, int changed, bool first)
{
    text += '#';
    text += std::to_string(tick);
    text += first ? "\n$dumpvars\n" : "\n";
    for (int line = 0; line < StatusLineCount; ++line) {
        if ((changed >> (FirstStatusBit + line)) & 1) {
            text += static_cast<char>('0' + ((sample >> (FirstStatusBit + line)) & 1));
            text += Identifier(line);
            text += '\n';
        }
    }
    if (first)
        text += "$end\n";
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
                            : capture.SampleRateHz > 0   ? 1e9 / static_cast<double>(capture.SampleRateHz)
                                                         : 1.0;
    const std::uint64_t tickNs = TimedVcdTickNanoseconds(periodNs);

    std::string text = Header(tickNs, statistics, capture.Trigger);
    constexpr int AllLines = ((1 << StatusLineCount) - 1) << FirstStatusBit;  // bits 3 to 7
    // The tick being filled, the values its last sample had, and those written before it.
    std::uint64_t tick = 0;
    std::uint8_t standing = capture.Samples[0];
    std::uint8_t written = 0;
    bool first = true;
    const auto writeTick = [&] {
        const int changed = first ? AllLines : (standing ^ written) & AllLines;
        if (changed != 0)
            AppendTimedVcdChange(text, tick, standing, changed, first);
        written = standing;
        first = false;
        if (text.size() >= PieceBytes) {
            file.Write(text);
            text.clear();
        }
    };
    capture.Times->ForEachNanoseconds(capture.Count, [&](std::size_t i, std::uint64_t ns) {
        const std::uint64_t nearest = (ns + tickNs / 2) / tickNs;
        if (nearest != tick) {
            writeTick();
            tick = nearest;
        }
        standing = capture.Samples[i];
    });
    writeTick();
    const std::uint64_t lastDuration = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(periodNs / static_cast<double>(tickNs))));
    text += '#' + std::to_string(tick + lastDuration) + '\n';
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

std::string FixedRateVcdHeader(std::uint64_t rateHz, const std::optional<TTriggerMark>& trigger)
{
    const std::unique_ptr<char, void (*)(void*)> rate(sr_samplerate_string(rateHz), g_free);
    return "$version Vantrel $end\n$comment\n  A sample at each time of a fixed rate of " + std::string(rate.get()) +
           ".\n$end\n" + (trigger ? "$comment\n  " + TriggerMarkText(*trigger) + "\n$end\n" : "") +
           TimedVcdDeclarations(FixedRateVcdTickNanoseconds(rateHz));
}

void WriteFixedRateVcd(TFileReplacement& file, const TCaptureView& capture)
{
    if (capture.SampleRateHz == 0)
        file.Fail("the vcd format needs a sample rate");  // its timescale comes from it
    const std::uint64_t rate = capture.SampleRateHz;
    const std::uint64_t tickNs = FixedRateVcdTickNanoseconds(rate);
    constexpr int AllLines = ((1 << StatusLineCount) - 1) << FirstStatusBit;
    std::string text = FixedRateVcdHeader(rate, capture.Trigger);
    std::uint64_t k = 0;
    std::uint8_t written = 0;
    ForEachPiece(capture, PieceBytes, [&](const std::uint8_t* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++k) {
            const int changed = k == 0 ? AllLines : (samples[i] ^ written) & AllLines;
            if (changed != 0)
                AppendTimedVcdChange(text, FixedRateVcdTick(k, rate, tickNs), samples[i], changed, k == 0);
            written = samples[i];
        }
        file.Write(text);
        text.clear();
    });
    text += '#' + std::to_string(FixedRateVcdTick(k, rate, tickNs)) + '\n';
    file.Write(text);
}
