// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamWriter.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "output/CsvText.h"
#include "output/TimeGrid.h"
#include "output/TimedVcd.h"
#include "runtime/Restarting.h"

namespace {

// Output goes out in pieces of about this size, and at least this often while reads come.
constexpr std::size_t PieceBytes = 1 << 16;
constexpr auto FlushEvery = std::chrono::milliseconds(20);
constexpr auto SyncEvery = std::chrono::milliseconds(500);
// A ring without a batch to take is looked at again after the time a quarter of it takes
// to fill at the pace the sampler keeps, within these.
constexpr std::int64_t LeastIdleNs = 100'000;
constexpr std::int64_t LongestIdleNs = 10'000'000;
// The median read period that measures a grid's gaps is taken after this many reads, and
// again after each of this many.
constexpr std::uint64_t MedianFirstAfter = 1000;
constexpr std::uint64_t MedianEvery = 1 << 16;

}  // namespace

TStreamWriter::TStreamWriter(int descriptor, bool regularFile, const TStreamFormat& format)
    : descriptor_(descriptor), regularFile_(regularFile), format_(format),
      periodNs_(format.Format == TOutputFormat::Vcd ? 1'000'000'000 / std::max<std::uint64_t>(format.GridHz, 1)
                                                    : static_cast<std::uint64_t>(format.Interval) * 1000),
      times_(format.StallNs), changes_(format.Lines), binary_(format.Lines)
{
    if (format.Format == TOutputFormat::VcdTimed)
        tickNs_ = TimedVcdTickNanoseconds(static_cast<double>(periodNs_));
    else if (format.Format == TOutputFormat::Vcd)
        tickNs_ = FixedRateVcdTickNanoseconds(std::max<std::uint64_t>(format.GridHz, 1));
    if (!TriggerInHeader())
        pending_ = Header(std::nullopt);
    headerPending_ = pending_.size();
    if (regularFile) {
        const int flags = fcntl(descriptor, F_GETFL);
        const off_t at = lseek(descriptor, 0, flags >= 0 && (flags & O_APPEND) != 0 ? SEEK_END : SEEK_CUR);
        base_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    }
}

bool TStreamWriter::TriggerInHeader() const
{
    return format_.Format == TOutputFormat::VcdTimed && format_.Trigger;
}

std::string TStreamWriter::Header(const std::optional<TTriggerMark>& trigger) const
{
    switch (format_.Format) {
        case TOutputFormat::VcdTimed:
            return TimedVcdHeader(tickNs_, nullptr, trigger, format_.Lines);
        case TOutputFormat::Vcd:
            return FixedRateVcdHeader(format_.GridHz, std::nullopt, format_.Lines);
        case TOutputFormat::Csv:
            return CsvHeader(format_.GridHz, std::nullopt, format_.Lines);
        default:
            return {};
    }
}

bool TStreamWriter::Flush()
{
    std::string_view left = pending_;
    while (!left.empty()) {
        const ssize_t written = Restarting([&] { return write(descriptor_, left.data(), left.size()); });
        if (written < 0) {
            errorNumber_ = errno;
            error_ = std::strerror(errorNumber_);
            CutToWholeUnits(pending_.size() - left.size());
            pending_.clear();
            marks_.clear();
            return false;
        }
        left.remove_prefix(static_cast<std::size_t>(written));
        bytes_.store(bytes_.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(written),
                     std::memory_order_relaxed);
    }
    if (!marks_.empty()) {
        // The time before the file's last, to give up for the end when no room is left.
        if (marks_.size() >= 2) {
            const TUnitMark& before = marks_[marks_.size() - 2];
            beforeCommitted_ = TUnitMark{committedBytes_ + before.End, before.Done, before.Tick};
        } else if (committedTick_) {
            beforeCommitted_ = TUnitMark{committedBytes_, unitsWritten_, *committedTick_};
        }
        committedTick_ = marks_.back().Tick;
    }
    committedBytes_ += pending_.size();
    unitsWritten_ = done_;
    headerPending_ = 0;
    pending_.clear();
    marks_.clear();
    return true;
}

std::size_t TStreamWriter::WholeUnitsIn(std::size_t written) const
{
    if (written >= pending_.size())
        return pending_.size();
    switch (format_.Format) {
        case TOutputFormat::Binary:
            return written - written % binary_.Bytes();
        case TOutputFormat::Csv: {
            const std::size_t line = written == 0 ? std::string::npos : pending_.rfind('\n', written - 1);
            return line == std::string::npos ? 0 : line + 1;
        }
        default:  // a VCD: a time's changes end where the next time begins
            for (std::size_t at = written; at > 0; --at)
                if (pending_[at] == '#' && pending_[at - 1] == '\n')
                    return at;
            return 0;
    }
}

void TStreamWriter::CutToWholeUnits(std::size_t written)
{
    const std::size_t whole = WholeUnitsIn(written);
    if (format_.Format == TOutputFormat::Binary)
        unitsWritten_ += whole / binary_.Bytes();
    else if (format_.Format == TOutputFormat::Csv)
        unitsWritten_ += (whole - std::min(whole, headerPending_)) / CsvLineBytes(format_.Lines);
    if (!regularFile_) {
        lostBytes_ = written - whole;
        for (const TUnitMark& mark : marks_)
            if (mark.End <= whole)
                unitsWritten_ = mark.Done;
        return;
    }
    // The offset follows the end, so that what is written next follows the last whole unit.
    const auto cut = [this](std::uint64_t bytes) {
        if (ftruncate(descriptor_, static_cast<off_t>(base_ + bytes)) == 0 &&
            lseek(descriptor_, static_cast<off_t>(base_ + bytes), SEEK_SET) >= 0)
            bytes_.store(bytes, std::memory_order_relaxed);
    };
    cut(committedBytes_ + whole);
    if (!HasTimes())
        return;
    // A VCD's end gives its last time its length: written in the room the cut made, or in
    // the room of the last times given up for it, back to the time before the last one
    // written whole. The places to end at, the latest first, their Ends from base_:
    std::vector<TUnitMark> ends;
    for (auto mark = marks_.rbegin(); mark != marks_.rend(); ++mark)
        if (mark->End <= whole)
            ends.push_back({committedBytes_ + mark->End, mark->Done, mark->Tick});
    if (committedTick_)
        ends.push_back({committedBytes_, unitsWritten_, *committedTick_});
    if (beforeCommitted_)
        ends.push_back(*beforeCommitted_);
    for (const TUnitMark& at : ends) {
        cut(at.End);
        unitsWritten_ = at.Done;
        if (at.Tick == Finished)
            return;
        const std::string end = '#' + std::to_string(at.Tick) + '\n';
        if (write(descriptor_, end.data(), end.size()) == static_cast<ssize_t>(end.size())) {
            bytes_.store(at.End + end.size(), std::memory_order_relaxed);
            return;
        }
    }
    // No room even for the end: the last time left has no length, and a reader drops it.
    if (!ends.empty()) {
        cut(ends.back().End);
        unitsWritten_ = ends.back().Done - std::min<std::uint64_t>(1, ends.back().Done);
    }
}

bool TStreamWriter::HasTimes() const
{
    return format_.Format == TOutputFormat::VcdTimed || format_.Format == TOutputFormat::Vcd;
}

void TStreamWriter::TakeTimed(std::uint64_t ns, TSample value)
{
    TakeAtTick((ns + tickNs_ / 2) / tickNs_, value);
}

std::uint64_t TStreamWriter::EndOf(std::uint64_t tick, std::uint64_t next) const
{
    return format_.Format == TOutputFormat::Vcd ? next : tick + std::max<std::uint64_t>(1, periodNs_ / tickNs_);
}

void TStreamWriter::TakeAtTick(std::uint64_t nearest, TSample value)
{
    const std::uint64_t before = changes_.Tick();
    if (changes_.Take(pending_, nearest, value)) {
        done_ = changes_.Taken() - 1;
        marks_.push_back({pending_.size(), done_, EndOf(before, nearest)});
    }
}

void TStreamWriter::TakeOnGrid(std::uint64_t k, TSample level)
{
    switch (format_.Format) {
        case TOutputFormat::Binary:
            binary_.Append(pending_, level);
            ++done_;
            break;
        case TOutputFormat::Csv:
            AppendCsvLine(pending_, level, format_.Lines);
            ++done_;
            break;
        default:
            TakeAtTick(FixedRateVcdTick(k, format_.GridHz, tickNs_), level);
            break;
    }
}

void TStreamWriter::Finish()
{
    if (changes_.Taken() == 0 || error_)
        return;
    changes_.End(pending_);
    const bool onGrid = format_.Format == TOutputFormat::Vcd;
    const std::uint64_t end =
        EndOf(changes_.Tick(), onGrid ? FixedRateVcdTick(gridSamples_, format_.GridHz, tickNs_) : 0);
    marks_.push_back({pending_.size(), changes_.Taken(), end});
    pending_ += '#' + std::to_string(end) + '\n';
    done_ = changes_.Taken();
    marks_.push_back({pending_.size(), done_, Finished});
}

void TStreamWriter::Drain(TSampleRing& ring, const std::atomic<bool>& stop, const std::function<void()>& onFailure,
                          const TVouchedReads* vouched)
{
    using Clock = std::chrono::steady_clock;
    const std::uint64_t periodNs = static_cast<std::uint64_t>(format_.Interval) * 1000;
    // A gap is longer than twice the median read period, once that is known; until then
    // twice the interval (none counted at interval 0).
    TTimeGrid grid(std::max<std::uint64_t>(format_.GridHz, 1), periodNs > 0 ? 2 * periodNs : UINT64_MAX);
    const auto emit = [this, &grid](TSample level) { TakeOnGrid(grid.Emitted(), level); };
    const bool onGrid = HasFixedRate(format_.Format);
    auto lastFlush = Clock::now();
    auto lastSync = lastFlush;
    bool failed = false;
    const auto fail = [&] {
        if (!failed && onFailure)
            onFailure();
        failed = true;
    };
    if (!pending_.empty() && !Flush())
        fail();
    // Each read in order: the ring's lead-in (a trigger's pre-trigger reads), then its slots.
    const auto take = [&](TSample value, std::int64_t tick) {
        if (failed)
            return;
        if (times_.Count() == 0) {
            firstTick_ = tick;
            if (TriggerInHeader()) {
                pending_ = Header(format_.Trigger());
                headerPending_ = pending_.size();
            }
        }
        const std::uint64_t ns = TicksToNanoseconds(tick - firstTick_, format_.TickFrequency);
        if (onGrid)
            grid.Read(ns, value, emit);
        else
            TakeTimed(ns, value);
        times_.Add(ns);
        if (onGrid && (times_.Count() == MedianFirstAfter || times_.Count() % MedianEvery == 0))
            grid.SetGapNs(2 * std::max<std::uint64_t>(1, times_.Statistics().MedianPeriodNs));
        if (pending_.size() >= PieceBytes && !Flush())
            fail();
    };
    bool ledIn = false;
    // Reads are taken in batches well behind the sampler, so that the two threads never
    // share the cache lines it is writing; a slow recording is taken at least every FlushEvery.
    const std::size_t batch = std::min<std::size_t>(ring.Capacity() / 4, 1 << 16);
    auto lastTake = lastFlush;
    // The sampler's pace: reads published per ns, from two looks at the ring.
    auto pacedAt = lastFlush;
    std::uint64_t pacedCount = 0;
    double readsPerNs = -1;  // not known yet: looked at often
    while (!stop.load(std::memory_order_relaxed)) {
        const bool ringEnded = ring.Ended();
        const bool ended = ringEnded && (!vouched || vouched->Final.load(std::memory_order_acquire));
        std::size_t readable = ring.Readable();
        if (!ledIn && (readable > 0 || ringEnded) && (!vouched || vouched->LeadIn.load(std::memory_order_acquire))) {
            ledIn = true;
            if (const TPretriggerRing* before = ring.LeadIn())
                before->ForEachOldestFirst(take);
        }
        if (vouched) {
            const std::uint64_t slots = ledIn ? vouched->Slots.load(std::memory_order_relaxed) : 0;
            const std::uint64_t left = slots - std::min(slots, ring.Read());
            readable = static_cast<std::size_t>(std::min<std::uint64_t>(readable, left));
        }
        if (readable == 0 && ended)
            break;
        if (!ended && readable < batch && Clock::now() - lastTake < FlushEvery)
            readable = 0;
        else
            lastTake = Clock::now();
        const std::uint64_t from = ring.Read();
        for (std::uint64_t i = from; i < from + readable && !failed; ++i)
            take(ring.SampleAt(i), ring.TickAt(i));
        ring.Release(readable);
        const auto now = Clock::now();
        if (!failed && !pending_.empty() && (readable == 0 || now - lastFlush >= FlushEvery)) {
            if (!Flush())
                fail();
            lastFlush = now;
        }
        if (!failed && regularFile_ && now - lastSync >= SyncEvery) {
            fdatasync(descriptor_);
            lastSync = now;
        }
        if (readable == 0) {
            const std::uint64_t published = ring.Published();
            if (now - pacedAt >= std::chrono::milliseconds(1)) {
                readsPerNs = static_cast<double>(published - pacedCount) /
                             static_cast<double>(std::chrono::nanoseconds(now - pacedAt).count());
                pacedAt = now;
                pacedCount = published;
            }
            const double fillNs = readsPerNs < 0 ? 0 : readsPerNs > 0 ? static_cast<double>(batch) / readsPerNs : 1e18;
            const auto idleNs = static_cast<std::int64_t>(
                std::clamp(fillNs, static_cast<double>(LeastIdleNs), static_cast<double>(LongestIdleNs)));
            const timespec idle{0, static_cast<long>(idleNs)};
            nanosleep(&idle, nullptr);
        }
    }
    if (onGrid && !failed)
        grid.End(emit);
    gridSamples_ = failed ? unitsWritten_ : grid.Emitted();
    heldInGaps_ = grid.HeldInGaps();
    Finish();
    if (!failed && !pending_.empty() && !Flush())
        fail();
    if (regularFile_)
        fdatasync(descriptor_);
}
