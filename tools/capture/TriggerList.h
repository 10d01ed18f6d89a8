// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// sigrok-cli's trigger list, as --triggers takes it: comma-separated CHANNEL=CONDITION,
// CHANNEL a recorded line's name as --channels takes it (BUSY, /ERROR or ERROR, D3, in any
// case) or a status line's bit number 3 to 7, CONDITION 0 or 1 (the level as read), r
// (rising), f (falling) or e (either edge).

#include <span>
#include <string_view>

#include "sampling/SampleLines.h"
#include "sampling/TriggerPattern.h"

// The pattern `list` gives on the `recorded` lines. Raises TArgumentError "--triggers: ..."
// naming the bad part: an empty list or entry, an entry without '=', an unknown channel or
// condition, a line not recorded, a channel given twice (also once by name and once by
// number).
TTriggerPattern ParseTriggerList(std::string_view list, std::span<const TPortLine> recorded = StatusLineList);
