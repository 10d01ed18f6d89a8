// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A capture as every format writer takes it: the samples, the measured rate, the times and
// where its trigger stands.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sampling/SampleLines.h"

class TSampleTimes;
struct TCaptureStatistics;

// Where a capture's trigger stands: its sample and its time from the first sample.
struct TTriggerMark {
    std::size_t Index = 0;
    std::uint64_t TimeNs = 0;
    bool ByInterrupt = false;  // a Ctrl-C in the wait took the trigger's place
};

// The text the vcd, vcd-timed and csv formats carry in a comment: "trigger at sample 100,
// 1020304 ns from the first sample", or "Ctrl-C in place of the trigger at sample ...".
std::string TriggerMarkText(const TTriggerMark& mark);

// Fills `into` with a capture's next samples, at most `most` of them, and returns how many: 0
// once all were read. The samples come once, in order.
using TSampleReader = std::function<std::size_t(TSample* into, std::size_t most)>;

struct TCaptureView {
    // The samples whole, or nothing when Reader makes them (Count of them) as they are written.
    const TSample* Samples = nullptr;
    std::size_t Count = 0;
    std::uint64_t SampleRateHz = 0;                      // the measured rate, rounded to whole Hz
    const TSampleTimes* Times = nullptr;                 // each sample's time; needed by vcd-timed only
    const TCaptureStatistics* Statistics = nullptr;      // of those times, where measured already
    std::optional<TTriggerMark> Trigger = std::nullopt;  // after a wait for a trigger pattern
    TSampleReader Reader = nullptr;                      // for sr, binary, vcd and csv in place of Samples
    TSampleLines Lines = StatusLines;                    // the lines a sample holds, in the order the file names them
};

// Hands `capture`'s samples to visit(samples, count) in pieces of at most `most`.
void ForEachPiece(const TCaptureView& capture, std::size_t most,
                  const std::function<void(const TSample*, std::size_t)>& visit);
