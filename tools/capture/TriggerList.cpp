// SPDX-License-Identifier: GPL-3.0-or-later
#include "TriggerList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "sampling/SampleBuffer.h"
#include "tools/cli/CommandLine.h"

namespace {

constexpr std::string_view Option = "--triggers";

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The status bit a channel names, by its line's name or its number.
std::optional<int> ChannelBit(std::string_view channel)
{
    if (channel.size() == 1 && channel[0] >= '0' + FirstStatusBit && channel[0] <= '0' + LastStatusBit)
        return channel[0] - '0';
    for (int line = 0; line < StatusLineCount; ++line) {
        const std::string_view name = StatusLineNames[line];
        if (SameIgnoringCase(channel, name) || (name.starts_with('/') && SameIgnoringCase(channel, name.substr(1))))
            return FirstStatusBit + line;
    }
    return std::nullopt;
}

[[noreturn]] void RefuseEntry(std::string_view entry, std::string_view why)
{
    Refuse(Option, std::string(entry) + ": " + std::string(why));
}

}  // namespace

TTriggerPattern ParseTriggerList(std::string_view list)
{
    if (list.empty())
        Refuse(Option, Expected("CHANNEL=CONDITION[,...]", list));
    TTriggerPattern pattern;
    std::array<std::string_view, 8> givenAs{};  // each bit's entry, once given
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view entry = list.substr(start, comma - start);
        if (entry.empty())
            Refuse(Option, "an empty entry in \"" + std::string(list) + "\"");
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos)
            RefuseEntry(entry, Expected("CHANNEL=CONDITION", entry));
        const std::string_view channel = entry.substr(0, equals);
        const std::string_view condition = entry.substr(equals + 1);
        const std::optional<int> bit = ChannelBit(channel);
        if (!bit)
            RefuseEntry(entry, Expected("a channel /ERROR, ONLINE, PAPEROUT, ACK, BUSY or a bit 3 to 7", channel));
        if (!givenAs[*bit].empty())
            RefuseEntry(entry, "the channel " + std::string(StatusLineNames[*bit - FirstStatusBit]) +
                                   " is already given (" + std::string(givenAs[*bit]) + ")");
        givenAs[*bit] = entry;
        const auto mask = static_cast<TSample>(1u << *bit);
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
        if (comma == list.size())
            return pattern;
        start = comma + 1;
    }
}
