// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port's lines by name, as --channels and --triggers take them: a line's name in any
// case, the leading "/" of an inverted line's name optional (/ERROR or ERROR).

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "sampling/SampleLines.h"

// Gives `take` each entry of `list`, comma-separated, in order. Raises TArgumentError
// "OPTION: ..." for an empty list (expecting `form`) or an empty entry.
void ForEachEntry(std::string_view list, std::string_view option, std::string_view form,
                  const std::function<void(std::string_view entry)>& take);

// The line of the port that `name` names; none when it names no line.
std::optional<TPortLine> PortLineNamed(std::string_view name);

// --channels' list: comma-separated names of lines or of the groups status, data, control
// and all (their lines in the port's order), the lines in the order given. Raises
// TArgumentError "--channels: ..." naming the bad part: an empty list or entry, an unknown
// name, a line given twice (also through a group).
std::vector<TPortLine> ParseChannelList(std::string_view list);
