// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamWriter.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "output/TimedVcd.h"
#include "sampling/SampleBuffer.h"
#include "sampling/TimeGrid.h"

namespace {

// Output goes out in pieces of about this size, and at least this often while reads come.
constexpr std::size_t PieceBytes = 1 << 16;
constexpr auto FlushEvery = std::chrono::milliseconds(20);
constexpr auto SyncEvery = std::chrono::milliseconds(500);
// An empty ring is looked at again after this long.
constexpr timespec IdleWait{0, 10'000'000};

constexpr int AllLines = ((1 << StatusLineCount) - 1) << FirstStatusBit;  // bits 3 to 7

std::uint64_t Nanoseconds(std::int64_t ticks, std::int64_t frequency)
{
    return static_cast<std::uint64_t>(static_cast<TWideProduct>(ticks) * 1'000'000'000u /
                                      static_cast<TWideProduct>(frequency));
}

}  // namespace

bool Streams(TOutputFormat format)
{
    return format == TOutputFormat::Binary || format == TOutputFormat::VcdTimed;
}

std::string StreamingFormatNames()
{
    return "binary or vcd-timed";
}

TStreamWriter::TStreamWriter(int descriptor, bool regularFile, const TStreamFormat& format)
    : descriptor_(descriptor), regularFile_(regularFile), format_(format)
{
    if (format.Format == TOutputFormat::VcdTimed) {
        tickNs_ = TimedVcdTickNanoseconds(static_cast<double>(format.Interval) * 1000);
        pending_ = "$version Vantrel $end\n$comment\n  A recording: each sample at its measured time, rounded to the "
                   "nearest tick; changes closer together than a tick are merged, the last sample's values "
                   "standing.\n$end\n" +
                   TimedVcdDeclarations(tickNs_);
    }
}

bool TStreamWriter::Flush()
{
    std::string_view left = pending_;
    while (!left.empty()) {
        const ssize_t written = write(descriptor_, left.data(), left.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            error_ = std::strerror(errno);
            pending_.clear();
            return false;
        }
        left.remove_prefix(static_cast<std::size_t>(written));
        bytes_.store(bytes_.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(written),
                     std::memory_order_relaxed);
    }
    pending_.clear();
    return true;
}

void TStreamWriter::Take(std::uint64_t ns, std::uint8_t value)
{
    if (format_.Format == TOutputFormat::VcdTimed) {
        const std::uint64_t nearest = (ns + tickNs_ / 2) / tickNs_;
        if (samples_ > 0 && nearest != tick_) {
            const int changed = samples_ == 1 ? AllLines : (standing_ ^ written_) & AllLines;
            if (changed != 0)
                AppendTimedVcdChange(pending_, tick_, standing_, changed, samples_ == 1);
            written_ = standing_;
        }
        tick_ = nearest;
        standing_ = value;
    }
    lastNs_ = ns;
    ++samples_;
}

void TStreamWriter::Finish()
{
    if (samples_ == 0 || error_)
        return;
    if (format_.Format == TOutputFormat::VcdTimed) {
        const int changed = samples_ == 1 ? AllLines : (standing_ ^ written_) & AllLines;
        if (changed != 0 || samples_ == 1)
            AppendTimedVcdChange(pending_, tick_, standing_, changed, samples_ == 1);
        const std::uint64_t periodTicks =
            std::max<std::uint64_t>(1, static_cast<std::uint64_t>(format_.Interval) * 1000 / tickNs_);
        pending_ += '#' + std::to_string(tick_ + periodTicks) + '\n';
    }
}

void TStreamWriter::Drain(TSampleRing& ring, const std::atomic<bool>& stop, const std::function<void()>& onFailure)
{
    using Clock = std::chrono::steady_clock;
    const std::uint64_t periodNs = static_cast<std::uint64_t>(format_.Interval) * 1000;
    const std::uint64_t gridPeriodNs = format_.GridHz > 0 ? 1'000'000'000 / format_.GridHz : 0;
    TTimeGrid grid(std::max<std::uint64_t>(format_.GridHz, 1), 2 * std::max(periodNs, gridPeriodNs));
    const auto emit = [this](std::uint8_t level) { pending_ += static_cast<char>(level); };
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
    // Reads are taken in batches well behind the sampler, so that the two threads never
    // share the cache lines it is writing; a slow recording is taken at least every FlushEvery.
    const std::size_t batch = std::min<std::size_t>(ring.Capacity() / 4, 1 << 16);
    auto lastTake = lastFlush;
    while (!stop.load(std::memory_order_relaxed)) {
        const bool ended = ring.Ended();
        std::size_t readable = ring.Readable();
        if (readable == 0 && ended)
            break;
        if (!ended && readable < batch && Clock::now() - lastTake < FlushEvery)
            readable = 0;
        else
            lastTake = Clock::now();
        const std::uint64_t from = ring.Read();
        for (std::uint64_t i = from; i < from + readable; ++i) {
            if (failed)
                break;
            const std::int64_t tick = ring.TickAt(i);
            if (samples_ == 0)
                firstTick_ = tick;
            const std::uint64_t ns = Nanoseconds(tick - firstTick_, format_.TickFrequency);
            if (onGrid)
                grid.Read(ns, ring.ByteAt(i), emit);
            Take(ns, ring.ByteAt(i));
            if (pending_.size() >= PieceBytes && !Flush())
                fail();
        }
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
        if (readable == 0)
            nanosleep(&IdleWait, nullptr);
    }
    if (onGrid && !failed)
        grid.End(emit);
    gridSamples_ = grid.Emitted();
    heldInGaps_ = grid.HeldInGaps();
    Finish();
    if (!failed && !pending_.empty() && !Flush())
        fail();
    if (regularFile_)
        fdatasync(descriptor_);
}
