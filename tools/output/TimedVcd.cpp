// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimedVcd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"
#include "tools/output/CaptureView.h"
#include "tools/output/FileReplacement.h"

namespace {

constexpr std::uint64_t LongestTickNs = 100'000'000'000;  // 100 s, VCD's coarsest

// Output goes to the file in pieces of about this size.
constexpr std::size_t PieceBytes = 1 << 16;

// The identifier of status line k (bit 3 + k), as libsigrok names its channels.
char Identifier(int line)
{
    return static_cast<char>('!' + line);
}

// The time of the last sample, in ns from the first.
std::uint64_t LastTime(const TCaptureView& capture)
{
    std::uint64_t last = 0;
    capture.Times->ForEachNanoseconds(capture.Count, [&](std::size_t, std::uint64_t ns) { last = ns; });
    return last;
}

// The mean period from the times; from the rate where the times cannot give it.
double MeanPeriodNs(const TCaptureView& capture, std::uint64_t lastNs)
{
    if (capture.Count >= 2 && lastNs > 0)
        return static_cast<double>(lastNs) / static_cast<double>(capture.Count - 1);
    if (capture.SampleRateHz > 0)
        return 1e9 / static_cast<double>(capture.SampleRateHz);
    return 1;
}

std::string Header(std::uint64_t tickNs, std::size_t count, double meanPeriodNs)
{
    std::string header = "$version Vantrel $end\n$comment\n  " + std::to_string(count) +
                         " samples at their measured times, mean period " +
                         std::to_string(static_cast<std::uint64_t>(std::llround(meanPeriodNs))) + " ns\n$end\n" +
                         "$timescale " + VcdTimescale(tickNs) + " $end\n$scope module vantrel $end\n";
    for (int line = 0; line < StatusLineCount; ++line)
        header += std::string("$var wire 1 ") + Identifier(line) + " " + std::string(StatusLineNames[line]) + " $end\n";
    return header + "$upscope $end\n$enddefinitions $end\n";
}

// "#T", then one line for each status line whose bit is set in `changed`: its value in
// `sample` and its identifier. The first sample's values stand in $dumpvars.
void AppendChange(std::string& text, std::uint64_t tick, std::uint8_t sample, int changed, bool first)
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

}  // namespace

std::uint64_t TimedVcdTickNanoseconds(double meanPeriodNs)
{
    // Rounding to a tick is off by at most half of one: half a tick within a tenth of the
    // period is a tick of at most a fifth of it.
    std::uint64_t tick = 1;
    while (tick < LongestTickNs && static_cast<double>(tick * 10) <= meanPeriodNs / 5)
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
    const std::uint64_t lastNs = LastTime(capture);
    const double meanNs = MeanPeriodNs(capture, lastNs);
    const std::uint64_t tickNs = TimedVcdTickNanoseconds(meanNs);

    std::string text = Header(tickNs, capture.Count, meanNs);
    constexpr int AllLines = ((1 << StatusLineCount) - 1) << FirstStatusBit;  // bits 3 to 7
    std::uint64_t tick = 0;
    capture.Times->ForEachNanoseconds(capture.Count, [&](std::size_t i, std::uint64_t ns) {
        // Two samples closer than a tick still stand at times of their own, in order.
        const auto rounded = static_cast<std::uint64_t>(std::llround(static_cast<double>(ns) / static_cast<double>(tickNs)));
        tick = i == 0 ? 0 : std::max(rounded, tick + 1);
        const int changed = i == 0 ? AllLines : (capture.Samples[i] ^ capture.Samples[i - 1]) & AllLines;
        if (changed != 0)
            AppendChange(text, tick, capture.Samples[i], changed, i == 0);
        if (text.size() >= PieceBytes) {
            file.Write(text);
            text.clear();
        }
    });
    const auto lastDuration = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(meanNs / static_cast<double>(tickNs))));
    text += '#' + std::to_string(tick + lastDuration) + '\n';
    file.Write(text);
}
