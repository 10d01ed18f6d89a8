// SPDX-License-Identifier: GPL-3.0-or-later
#include "TriggerList.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/capture/ChannelList.h"
#include "tools/cli/CommandLine.h"

namespace {

constexpr std::string_view Option = "--triggers";

// The line a channel names, by its name or a status line's bit number.
std::optional<TPortLine> ChannelLine(std::string_view channel)
{
    if (channel.size() == 1 && channel[0] >= '0' + FirstStatusBit && channel[0] <= '0' + LastStatusBit)
        return StatusLineList[static_cast<std::size_t>(channel[0] - '0' - FirstStatusBit)];
    return PortLineNamed(channel);
}

[[noreturn]] void RefuseEntry(std::string_view entry, std::string_view why)
{
    Refuse(Option, std::string(entry) + ": " + std::string(why));
}

}  // namespace

TTriggerPattern ParseTriggerList(std::string_view list, std::span<const TPortLine> recorded)
{
    TTriggerPattern pattern;
    std::vector<std::pair<TPortLine, std::string_view>> given;  // each line's entry, once given
    ForEachEntry(list, Option, "CHANNEL=CONDITION[,...]", [&](std::string_view entry) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos)
            RefuseEntry(entry, Expected("CHANNEL=CONDITION", entry));
        const std::string_view channel = entry.substr(0, equals);
        const std::string_view condition = entry.substr(equals + 1);
        const std::optional<TPortLine> line = ChannelLine(channel);
        if (!line)
            RefuseEntry(entry, Expected("a channel: a recorded line's name or a status bit 3 to 7", channel));
        if (std::find(recorded.begin(), recorded.end(), *line) == recorded.end())
            RefuseEntry(entry, "the line " + std::string(line->Name) + " is not recorded (--channels)");
        const auto earlier = std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == *line; });
        if (earlier != given.end())
            RefuseEntry(entry, "the channel " + std::string(line->Name) + " is already given (" +
                                   std::string(earlier->second) + ")");
        given.emplace_back(*line, entry);
        const auto mask = static_cast<TSample>(TSample{1} << (RegisterShift(line->Register) + line->Bit));
        if (condition == "0") {
            pattern.LevelMask |= mask;
        } else if (condition == "1") {
            pattern.LevelMask |= mask;
            pattern.LevelValue |= mask;
        } else if (condition == "r") {
            pattern.RisingMask |= mask;
        } else if (condition == "f") {
            pattern.FallingMask |= mask;
        } else if (condition == "e") {
            pattern.EitherMask |= mask;
        } else {
            RefuseEntry(entry, Expected("a condition 0, 1, r, f or e", condition));
        }
    });
    return pattern;
}
