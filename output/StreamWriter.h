// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The writer thread of a recording: drains the ring of reads into the output as they come,
// in a format that streams.
//
//   binary     one unit a grid sample (BinaryUnits.h)
//   csv        one line a grid sample, as one capture's CSV (CsvText.h)
//   vcd        each change of the grid samples at its grid time, as one capture's
//              fixed-rate VCD (TimedVcd.h)
//   vcd-timed  each change at its measured time, on the tick the interval calls for (1 ns
//              at interval 0)
// The header is complete before the first sample (for vcd-timed after a trigger, it is
// written with it).
//
// The output is written in whole units (a byte of binary, a line of csv, a VCD's time with
// its changes), and a regular file is synced (fdatasync) at least once a second, so that
// after a crash what it holds is an exact prefix of the recording up to about a second
// before. A write error ends the writing: a regular file is cut back (ftruncate) to its last
// whole unit, a pipe's reader is told nothing but LostBytes() counts what it got of a cut
// unit; Error() says why, and `onFailure` is called once (to end the sampling); the reads
// that follow are taken from the ring and dropped.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/BinaryUnits.h"
#include "output/CaptureOutput.h"
#include "output/TimedVcd.h"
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
    TSampleLines Lines = StatusLines;  // the lines a sample holds, in the order the file names them
};

// How far a recording's reads are known to be the port's, from the thread that watches the
// port: once LeadIn holds, the ring's lead-in and its first Slots slots; Final once nothing
// more will be vouched for. Slots is stored before LeadIn, LeadIn and Slots before Final.
struct TVouchedReads {
    std::atomic<bool> LeadIn{false};
    std::atomic<std::uint64_t> Slots{0};
    std::atomic<bool> Final{false};
};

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
    std::uint64_t Samples() const { return times_.Count(); }               // reads taken from the ring
    TCaptureStatistics Statistics() const { return times_.Statistics(); }  // of their times
    std::uint64_t GridSamples() const { return gridSamples_; }             // fixed-rate formats only
    std::uint64_t GridHeldInGaps() const { return heldInGaps_; }
    const std::optional<std::string>& Error() const { return error_; }
    int ErrorNumber() const { return errorNumber_; }  // errno of the failed write, 0 without
    // The units the output holds whole: reads for vcd-timed, grid samples for the others;
    // after an error, those before the cut.
    std::uint64_t UnitsWritten() const { return unitsWritten_; }
    std::uint64_t LostBytes() const { return lostBytes_; }

private:
    // Whether the header waits for the first read, to name the trigger's place.
    bool TriggerInHeader() const;
    // The format's header; vcd-timed's with the trigger's place.
    std::string Header(const std::optional<TTriggerMark>& trigger) const;
    bool Flush();
    // Whether the format is a VCD, written as times and their changes.
    bool HasTimes() const;
    // How much of the first `written` bytes of pending_ ends at a whole unit.
    std::size_t WholeUnitsIn(std::size_t written) const;
    // After a write that ended after `written` bytes of pending_: the file cut back to its
    // last whole unit (a VCD's end written after it where it fits), or for a pipe the bytes
    // of a cut unit counted.
    void CutToWholeUnits(std::size_t written);
    // A value at its time in a VCD, the time rounded to the tick.
    void TakeTimed(std::uint64_t ns, TSample value);
    // A value at its tick in a VCD.
    void TakeAtTick(std::uint64_t tick, TSample value);
    // Where a VCD that ends after the values of `tick` ends: for vcd the tick of the next grid
    // sample, `next`; for vcd-timed one interval on.
    std::uint64_t EndOf(std::uint64_t tick, std::uint64_t next) const;
    // Grid sample k.
    void TakeOnGrid(std::uint64_t k, TSample level);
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
    int errorNumber_ = 0;
    // Units: each value in pending_ is done once its output is there whole; a VCD's mark
    // where each of its times ends in pending_, with the units done by then.
    std::uint64_t done_ = 0;
    std::uint64_t unitsWritten_ = 0;  // done when pending_ was last written whole
    std::size_t headerPending_ = 0;   // bytes of a header at the front of pending_
    struct TUnitMark {
        std::size_t End;     // in pending_
        std::uint64_t Done;  // units done by then
        std::uint64_t Tick;  // where the file would end after it; Finished for the file's end
    };
    static constexpr std::uint64_t Finished = UINT64_MAX;
    std::vector<TUnitMark> marks_;
    std::uint64_t committedBytes_ = 0;            // from base_: all whole units
    std::optional<std::uint64_t> committedTick_;  // where a VCD written whole so far would end
    std::optional<TUnitMark> beforeCommitted_;    // its time before the last, End from base_
    std::uint64_t base_ = 0;                      // a regular file's offset at the start
    std::uint64_t lostBytes_ = 0;
    // A VCD's tick and its changes.
    std::uint64_t tickNs_ = 1;
    TVcdChanges changes_;
    TBinaryUnits binary_;
};
