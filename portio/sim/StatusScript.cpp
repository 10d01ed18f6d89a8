// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusScript.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/StandardDescriptors.h"

namespace {

constexpr std::uint64_t MaxRepeat = std::numeric_limits<std::uint32_t>::max();

std::optional<std::uint64_t> ParseNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A token as it can be shown on one line: at most 40 characters, unprintable bytes as \xNN.
std::string Shown(std::string_view token)
{
    constexpr std::size_t Longest = 40;
    std::string shown;
    for (const char c : token.substr(0, Longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isprint(byte) != 0) {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    if (token.size() > Longest)
        shown += "...";
    return shown;
}

// One token, "V" or "V*N", as a value and a repeat count.
std::optional<std::pair<std::uint8_t, std::uint64_t>> ParseToken(std::string_view token)
{
    const auto star = token.find('*');
    const auto value = ParseNumber(token.substr(0, star));
    const auto repeat = star == std::string_view::npos ? std::optional<std::uint64_t>{1}
                                                        : ParseNumber(token.substr(star + 1));
    if (!value || *value > 0xFF || !repeat || *repeat < 1 || *repeat > MaxRepeat)
        return std::nullopt;
    return std::pair{static_cast<std::uint8_t>(*value), *repeat};
}

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Reads a regular file of at most MaxScriptBytes; false with `problem` telling why when it
// cannot. A device, FIFO or directory is refused before it is read: /dev/zero would never end.
bool ReadScriptFile(const char* path, std::string& text, std::string& problem)
{
    const int file = OpenAboveStandardDescriptors(path, O_RDONLY | O_NONBLOCK);
    if (file < 0) {
        problem = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(file, &status) != 0) {
        problem = std::string("cannot read: ") + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        problem = "not a regular file";
    } else if (static_cast<std::uint64_t>(status.st_size) > MaxScriptBytes) {
        problem = "larger than 256 MiB (" + std::to_string(status.st_size) + " bytes)";
    } else {
        char chunk[4096];
        ssize_t got = 0;
        while (text.size() <= MaxScriptBytes && (got = read(file, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<std::size_t>(got));
        if (got < 0)
            problem = std::string("cannot read: ") + std::strerror(errno);
        else if (text.size() > MaxScriptBytes)
            problem = "larger than 256 MiB (it grew while read)";
    }
    close(file);
    return problem.empty();
}

}  // namespace

bool ParseStatusScript(std::string_view text, std::vector<TScriptRun>& runs, std::string& problem)
{
    runs.clear();
    std::uint64_t reads = 0;
    for (auto begin = text.begin(); begin != text.end();) {
        if (IsSpace(*begin)) {
            ++begin;
            continue;
        }
        const auto end = std::find_if(begin, text.end(), IsSpace);
        const std::string_view token(begin, end);
        const auto parsed = ParseToken(token);
        if (!parsed) {
            problem = "bad token \"" + Shown(token) + "\"";
            return false;
        }
        reads += parsed->second;
        runs.push_back(TScriptRun{reads, parsed->first});
        begin = end;
    }
    if (runs.empty()) {
        problem = "no status values";
        return false;
    }
    return true;
}

bool LoadStatusScript(const char* path, std::vector<TScriptRun>& runs, std::string& problem)
{
    std::string text;
    if (!ReadScriptFile(path, text, problem))
        return false;
    return ParseStatusScript(text, runs, problem);
}

void TScriptPlayer::Start(std::vector<TScriptRun> runs)
{
    runs_ = std::move(runs);
    position_.store(0, std::memory_order_relaxed);
}

std::uint8_t TScriptPlayer::Next()
{
    const std::uint64_t read = position_.fetch_add(1, std::memory_order_relaxed);
    const auto run = std::upper_bound(runs_.begin(), runs_.end(), read,
                                      [](std::uint64_t r, const TScriptRun& s) { return r < s.EndsAt; });
    return run == runs_.end() ? runs_.back().Value : run->Value;
}

void TScriptPlayer::Clear()
{
    runs_.clear();
}
