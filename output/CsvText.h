// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The CSV of every capture, written whole or as a stream: comment lines in the layout of
// libsigrok's CSV module (the rate spelled as libsigrok spells it), a line of the lines'
// names, then one line a sample, "0,1,0,0,1", in the lines' order (the status lines' /ERROR
// first). sigrok-cli reads it with `-I csv`; the rate it takes from the comment.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sampling/SampleLines.h"

struct TTriggerMark;

// One sample's line, with its newline: a digit and a comma or the newline a line.
constexpr std::size_t CsvLineBytes(const TSampleLines& lines)
{
    return 2 * lines.Count();
}

// The comment lines (the channels', the rate's when `rateHz` is not 0, the trigger's where
// there is one) and the names' line.
std::string CsvHeader(std::uint64_t rateHz, const std::optional<TTriggerMark>& trigger, const TSampleLines& lines);

// Appends the line of `sample`.
void AppendCsvLine(std::string& text, TSample sample, const TSampleLines& lines);
