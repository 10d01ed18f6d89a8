// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// sigrok-cli's trigger list, as --triggers takes it: comma-separated CHANNEL=CONDITION,
// CHANNEL a status line's name in any case (/ERROR or ERROR, ONLINE, PAPEROUT, ACK, BUSY)
// or its bit number 3 to 7, CONDITION 0 or 1 (the level as read), r (rising), f (falling)
// or e (either edge).

#include <string_view>

#include "sampling/TriggerPattern.h"

// The pattern `list` gives. Raises TArgumentError "--triggers: ..." naming the bad part:
// an empty list or entry, an entry without '=', an unknown channel or condition, a
// channel given twice (also once by name and once by number).
TTriggerPattern ParseTriggerList(std::string_view list);
