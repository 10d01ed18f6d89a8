// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The writer thread of a recording: drains the ring of reads into the output as they come,
// in a format that streams.
//
//   binary     one byte a grid sample
//   csv        one line a grid sample, as libsigrok's csv module writes them
//   vcd        each change of the grid samples at its grid time, on the tick the grid's
//              period calls for
//   vcd-timed  each change at its measured time, on the tick the interval calls for (1 ns
//              at interval 0)
// The header is complete before the first sample (for vcd-timed after a trigger, it is
// written with it).
//
// The output is written in whole samples (binary) or whole lines, and a regular file is
// synced (fdatasync) at least once a second, so that after a crash what it holds is an
// exact prefix of the recording up to about a second before. A write error ends the
// writing: what was written stays, Error() says why, and `onFailure` is called once (to
// end the sampling); the reads that follow are taken from the ring and dropped.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "output/CaptureOutput.h"
#include "sampling/CaptureStatistics.h"
#include "sampling/SampleRing.h"

struct TStreamFormat {
    TOutputFormat Format = TOutputFormat::Binary;
    std::uint64_t GridHz = 0;        // for the fixed-rate formats
    std::int32_t Interval = 0;       // µs, the sampling's
    std::int64_t TickFrequency = 0;  // of the ring's times
    std::int64_t StallNs = 0;        // the real-time limit's stall, for the statistics (0: none)
    // A recording that waited for a trigger: where its trigger read stands, asked once the
    // first read is in the ring. vcd-timed names it in its header's comment, as one capture's
    // file does, and so writes the header then; on a grid no read keeps its place.
    std::function<std::optional<TTriggerMark>()> Trigger = nullptr;
};

// How far a recording's reads are known to be the port's, from the thread that watches the
// port: once LeadIn holds, the ring's lead-in and its first Slots slots; Final once nothing
// more will be vouched for. Slots is stored before LeadIn, LeadIn and Slots before Final.
struct TVouchedReads {
    std::atomic<bool> LeadIn{false};
    std::atomic<std::uint64_t> Slots{0};
    std::atomic<bool> Final{false};
};

// Whether `format` can be written by a TStreamWriter.
bool Streams(TOutputFormat format);
// Those formats' names, as a message lists them: "binary or vcd-timed".
std::string StreamingFormatNames();

class TStreamWriter {
public:
    TStreamWriter(int descriptor, bool regularFile, const TStreamFormat& format);

    // Until the ring has ended and is drained, or `stop` is set (then the file ends at the
    // sample reached). Writes the format's end, syncs, and returns. With `vouched`, only the
    // reads it vouches for are taken, and the ring is drained once it is Final.
    void Drain(TSampleRing& ring, const std::atomic<bool>& stop, const std::function<void()>& onFailure,
               const TVouchedReads* vouched = nullptr);

    // For the progress line, from any thread.
    std::uint64_t BytesWritten() const { return bytes_.load(std::memory_order_relaxed); }

    // After Drain.
    std::uint64_t Samples() const { return times_.Count(); }      // reads taken from the ring
    TCaptureStatistics Statistics() const { return times_.Statistics(); }  // of their times
    std::uint64_t GridSamples() const { return gridSamples_; }    // fixed-rate formats only
    std::uint64_t GridHeldInGaps() const { return heldInGaps_; }
    const std::optional<std::string>& Error() const { return error_; }

private:
    // Whether the header waits for the first read, to name the trigger's place.
    bool TriggerInHeader() const;
    // The format's header; vcd-timed's with the trigger's place.
    std::string Header(const std::optional<TTriggerMark>& trigger) const;
    bool Flush();
    // A value at its time in a VCD, the time rounded to the tick.
    void TakeTimed(std::uint64_t ns, std::uint8_t value);
    // Grid sample k.
    void TakeOnGrid(std::uint64_t k, std::uint8_t level);
    void Finish();

    const int descriptor_;
    const bool regularFile_;
    const TStreamFormat format_;
    const std::uint64_t periodNs_;  // a VCD's last sample lasts this long
    std::string pending_;
    std::atomic<std::uint64_t> bytes_{0};
    TTimesTally times_;
    std::int64_t firstTick_ = 0;
    std::uint64_t gridSamples_ = 0;
    std::uint64_t heldInGaps_ = 0;
    std::optional<std::string> error_;
    // A VCD's state: the values taken, the tick being filled, its last value and the one
    // written before.
    std::uint64_t timed_ = 0;
    std::uint64_t tickNs_ = 1;
    std::uint64_t tick_ = 0;
    std::uint8_t standing_ = 0;
    std::uint8_t written_ = 0;
};
