// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChannelList.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "tools/cli/CommandLine.h"

namespace {

constexpr std::string_view Option = "--channels";

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The lines a group's name stands for, in the port's order; none for a name of no group.
std::optional<std::vector<TPortLine>> GroupNamed(std::string_view name)
{
    const auto in = [](std::optional<TPortRegister> only) {
        std::vector<TPortLine> lines;
        for (const TPortLine& line : PortLineList)
            if (!only || line.Register == *only)
                lines.push_back(line);
        return lines;
    };
    if (SameIgnoringCase(name, "status"))
        return in(TPortRegister::Status);
    if (SameIgnoringCase(name, "data"))
        return in(TPortRegister::Data);
    if (SameIgnoringCase(name, "control"))
        return in(TPortRegister::Control);
    if (SameIgnoringCase(name, "all"))
        return in(std::nullopt);
    return std::nullopt;
}

}  // namespace

std::optional<TPortLine> PortLineNamed(std::string_view name)
{
    for (const TPortLine& line : PortLineList)
        if (SameIgnoringCase(name, line.Name) ||
            (line.Name.starts_with('/') && SameIgnoringCase(name, line.Name.substr(1))))
            return line;
    return std::nullopt;
}

void ForEachEntry(std::string_view list, std::string_view option, std::string_view form,
                  const std::function<void(std::string_view entry)>& take)
{
    if (list.empty())
        Refuse(option, Expected(form, list));
    for (std::size_t start = 0;;) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view entry = list.substr(start, comma - start);
        if (entry.empty())
            Refuse(option, "an empty entry in \"" + std::string(list) + "\"");
        take(entry);
        if (comma == list.size())
            return;
        start = comma + 1;
    }
}

std::vector<TPortLine> ParseChannelList(std::string_view list)
{
    std::vector<TPortLine> lines;
    std::vector<std::string_view> givenAs;  // the entry that gave each of `lines`
    ForEachEntry(list, Option, "NAME[,...]", [&](std::string_view entry) {
        std::optional<std::vector<TPortLine>> named = GroupNamed(entry);
        if (!named) {
            const std::optional<TPortLine> line = PortLineNamed(entry);
            if (!line)
                Refuse(Option, Expected("a line (/ERROR, ONLINE, PAPEROUT, ACK, BUSY, D0 to D7, /STROBE, /AUTOFD, "
                                        "INIT, /SELECTIN) or a group (status, data, control, all)",
                                        entry));
            named = std::vector{*line};
        }
        for (const TPortLine& line : *named) {
            const auto given = std::find(lines.begin(), lines.end(), line);
            if (given != lines.end())
                Refuse(Option, std::string(entry) + ": the line " + std::string(line.Name) + " is already given (" +
                                   std::string(givenAs[static_cast<std::size_t>(given - lines.begin())]) + ")");
            lines.push_back(line);
            givenAs.push_back(entry);
        }
    });
    return lines;
}
