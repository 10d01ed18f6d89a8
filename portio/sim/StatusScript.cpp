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

#include "runtime/MonotonicClock.h"
#include "runtime/StandardDescriptors.h"

namespace {

constexpr std::uint64_t MaxLength = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t NanosecondsPerMicrosecond = 1000;
constexpr std::string_view PauseWord = "pause";
constexpr std::string_view GoneWord = "gone";
constexpr std::uint8_t DeadPortRead = 0xFF;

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

// One token, "V", "V*N", "V@T", "pause@T" or "gone@T".
std::optional<TScriptRun> ParseToken(std::string_view token)
{
    const auto mark = token.find_first_of("*@");
    const bool held = mark != std::string_view::npos && token[mark] == '@';
    const auto length =
        mark == std::string_view::npos ? std::optional<std::uint64_t>{1} : ParseNumber(token.substr(mark + 1));
    if (!length || *length < 1 || *length > MaxLength)
        return std::nullopt;
    const std::string_view head = token.substr(0, mark);
    if (held && head == PauseWord)
        return TScriptRun{TScriptRun::TKind::Pause, *length * NanosecondsPerMicrosecond, 0};
    if (held && head == GoneWord)
        return TScriptRun{TScriptRun::TKind::Gone, *length * NanosecondsPerMicrosecond, DeadPortRead};
    const auto value = ParseNumber(head);
    if (!value || *value > 0xFF)
        return std::nullopt;
    return held ? TScriptRun{TScriptRun::TKind::Held, *length * NanosecondsPerMicrosecond,
                             static_cast<std::uint8_t>(*value)}
                : TScriptRun{TScriptRun::TKind::Reads, *length, static_cast<std::uint8_t>(*value)};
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
    bool anyValue = false;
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
        anyValue = anyValue || parsed->Kind == TScriptRun::TKind::Reads || parsed->Kind == TScriptRun::TKind::Held;
        runs.push_back(*parsed);
        begin = end;
    }
    if (!anyValue) {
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
    // A gone token ends the script; until it runs out the value before it stands.
    const auto gone = std::find_if(runs_.begin(), runs_.end(),
                                   [](const TScriptRun& run) { return run.Kind == TScriptRun::TKind::Gone; });
    if (gone != runs_.end()) {
        runs_.erase(gone + 1, runs_.end());
        for (auto before = gone; before != runs_.begin();)
            if ((--before)->Kind != TScriptRun::TKind::Pause) {
                gone->Value = before->Value;
                break;
            }
        lastValue_ = runs_.size() - 1;
    } else {
        lastValue_ = runs_.size() - 1;
        while (runs_[lastValue_].Kind == TScriptRun::TKind::Pause)
            --lastValue_;
    }
    marks_ = std::make_unique<std::atomic<std::int64_t>[]>(runs_.size());
    at_.store(0);
}

void TScriptPlayer::Advance(std::size_t at, std::int64_t endNs)
{
    if (endNs != 0 && at + 1 < runs_.size() && runs_[at + 1].Kind != TScriptRun::TKind::Reads) {
        std::int64_t notBegun = 0;
        marks_[at + 1].compare_exchange_strong(notBegun, endNs);
    }
    at_.compare_exchange_strong(at, at + 1);
}

std::uint8_t TScriptPlayer::Next()
{
    for (;;) {
        const std::size_t at = at_.load();
        if (at > lastValue_)
            return runs_[lastValue_].Value;  // only pauses follow: they are over
        const TScriptRun& run = runs_[at];
        std::atomic<std::int64_t>& mark = marks_[at];
        if (run.Kind == TScriptRun::TKind::Gone) {
            std::int64_t notBegun = 0;
            mark.compare_exchange_strong(notBegun, MonotonicNs());
            return Gone() ? DeadPortRead : run.Value;
        }
        if (run.Kind == TScriptRun::TKind::Reads) {
            if (at == lastValue_ || static_cast<std::uint64_t>(mark.fetch_add(1)) < run.Length)
                return run.Value;
            Advance(at, 0);
            continue;
        }
        // The read that begins a held value returns it, however late the clock's next
        // reading would be: a token never ends before its first read.
        std::int64_t began = mark.load();
        bool begunHere = false;
        if (began == 0) {
            const std::int64_t now = MonotonicNs();
            begunHere = mark.compare_exchange_strong(began, now);
            if (begunHere)
                began = now;
        }
        const std::int64_t endNs = began + static_cast<std::int64_t>(run.Length);
        if (run.Kind == TScriptRun::TKind::Pause) {
            SleepUntilNs(endNs);
        } else if (begunHere || at == lastValue_ || MonotonicNs() < endNs) {
            return run.Value;
        }
        Advance(at, endNs);
    }
}

bool TScriptPlayer::Gone() const
{
    if (runs_.empty())
        return false;
    const std::size_t at = at_.load();
    if (at >= runs_.size() || runs_[at].Kind != TScriptRun::TKind::Gone)
        return false;
    const std::int64_t began = marks_[at].load();
    return began != 0 && MonotonicNs() >= began + static_cast<std::int64_t>(runs_[at].Length);
}

void TScriptPlayer::Clear()
{
    runs_.clear();
    marks_.reset();
}
