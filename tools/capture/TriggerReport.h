// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What vantrel-capture says of a trigger pattern: the wait's progress line, and the
// summary's lines on where the trigger stands in the capture.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "output/CaptureOutput.h"

// "waiting for the trigger, 2.250 s, 123456 reads judged (Ctrl-C captures at once)"; the
// reads only for a pattern's wait.
std::string WaitingText(double waitedNs, std::optional<std::uint64_t> judged);

// The trigger's sample and its time from the first sample (or the Ctrl-C's in its place),
// and, when the capture holds fewer pre-trigger samples than `pretrigger` asked, how many.
// Each line ends in a newline.
std::string TriggerSummary(const TTriggerMark& mark, std::size_t pretrigger);
