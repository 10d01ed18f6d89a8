// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The CSV of every capture, written whole or as a stream: comment lines in the layout of
// libsigrok's CSV module (the rate spelled as libsigrok spells it), a line of the status
// lines' names, then one line a sample, "0,1,0,0,1", /ERROR first. sigrok-cli reads it with
// `-I csv`; the rate it takes from the comment.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct TTriggerMark;

// One sample's line, with its newline.
inline constexpr std::size_t CsvLineBytes = 10;

// The comment lines (the rate's when `rateHz` is not 0, the trigger's where there is one)
// and the names' line.
std::string CsvHeader(std::uint64_t rateHz, const std::optional<TTriggerMark>& trigger);

// Appends the line of `sample`, a status byte as read.
void AppendCsvLine(std::string& text, std::uint8_t sample);
