// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleTimes.h"

#include <algorithm>

#include "runtime/MonotonicClock.h"
#include "sampling/ResidentMemory.h"

namespace {

// The delay ends at DelayTargetTick, whose sum's rounding can take one tick off the
// interval's MicrosecondsToTicks, never more.
std::int64_t MinimumGap(std::int32_t interval, std::int64_t frequency)
{
    // At 10 µs on a nanosecond counter this gives 9,999; the clamp keeps an interval of 0 from
    // giving -1.
    return std::max<std::int64_t>(0, MicrosecondsToTicks(interval, frequency) - 1);
}

}  // namespace

TSampleTimes::TSampleTimes(std::size_t count, std::int32_t interval, std::int64_t frequency)
    : capacity_(count), frequency_(frequency), minimumGap_(MinimumGap(interval, frequency)),
      ticks_(std::make_unique_for_overwrite<std::uint32_t[]>(count))
{
    MakeResident(ticks_.get(), count * sizeof(std::uint32_t));
}

void TSampleTimes::Restart(std::int32_t interval)
{
    minimumGap_ = MinimumGap(interval, frequency_);
    // Record measures no gap for sample 0, so 0 will do here; after a lead-in, FollowLeadIn sets
    // the real tick.
    last_ = 0;
    longGapCount_ = 0;
    firstLostLongGap_.reset();
}

// Indexes must come in rising order, because the walk compares each sample with the next unused
// entry alone.
void TSampleTimes::NoteLongGap(std::size_t i, std::int64_t gap)
{
    // Past 64 gaps the first lost index is enough: times are running sums, so every one from there
    // on is unknown.
    if (longGapCount_ < LongGapCapacity)
        longGaps_[longGapCount_++] = {i, gap};
    else if (!firstLostLongGap_)
        firstLostLongGap_ = i;
}

std::optional<std::size_t> TSampleTimes::FirstUnknownTime() const
{
    return firstLostLongGap_;
}

std::uint64_t TSampleTimes::Nanoseconds(std::uint64_t ticks) const
{
    return TicksToNanoseconds(static_cast<std::int64_t>(ticks), frequency_);
}
