// SPDX-License-Identifier: GPL-3.0-or-later
#include "PretriggerRing.h"

#include "sampling/ResidentMemory.h"

// Allocates both arrays once, uninitialised, as Count keeps readers to slots that Keep has filled;
// a refused memory lock is ignored.
TPretriggerRing::TPretriggerRing(std::size_t capacity)
    : capacity_(capacity), reads_(std::make_unique_for_overwrite<TSample[]>(capacity)),
      ticks_(std::make_unique_for_overwrite<std::int64_t[]>(capacity))
{
    MakeResident(reads_.get(), capacity);
    MakeResident(ticks_.get(), capacity * sizeof(std::int64_t));
}
