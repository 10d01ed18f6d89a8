// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoxRecorder.h"

#include <cstdio>
#include <string_view>

namespace {

// Turns a box into the single line that a death test's standard error shows, and escapes literal
// text so that a regular expression can match such a line; OneLine keeps a CR or LF inside the box
// from breaking it.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (const char c : text) {
        if (c == '\r')
            line += "\\r";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    return line;
}

}  // namespace

void TBoxPrinter::Present(const TBox& box)
{
    std::fputs(PrintedBox(box.Caption.toStdString(), box.Text.toStdString()).c_str(), stderr);
}

std::string PrintedBox(const std::string& caption, const std::string& text)
{
    return "BOX " + OneLine(caption) + "|" + OneLine(text) + "\n";
}

std::string LiteralPattern(const std::string& literal)
{
    std::string pattern;
    for (const char c : literal) {
        // A backslash goes before a metacharacter, so "a.b" becomes "a\.b".
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}
