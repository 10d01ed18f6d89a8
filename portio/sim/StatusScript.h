// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The status script of the simulated port: the bytes that successive status reads return.
//
// A script is a text of whitespace-separated tokens:
//   V      one read returning V
//   V*N    N reads returning V
// V is a byte in decimal or 0x hex (0 to 255), N a count in decimal or 0x hex (1 to 4294967295).
// Once the script is used up, the last token's value repeats for ever.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// N reads of one value; EndsAt counts the reads of the script up to and including this run.
struct TScriptRun {
    std::uint64_t EndsAt;
    std::uint8_t Value;
};

// Parses `text` into `runs`. On a bad token returns false with `problem` naming it; a text
// without tokens is refused too.
bool ParseStatusScript(std::string_view text, std::vector<TScriptRun>& runs, std::string& problem);

// The largest script file read: a script of 1-byte tokens this long already runs for minutes.
inline constexpr std::uint64_t MaxScriptBytes = std::uint64_t{256} << 20;

// Reads and parses the script file at `path`, a regular file of at most MaxScriptBytes;
// `problem` also names a file that cannot be read, is no regular file or is larger.
bool LoadStatusScript(const char* path, std::vector<TScriptRun>& runs, std::string& problem);

// Plays a parsed script to the reads of any thread. A read takes no lock and makes no
// system call: the position is one atomic counter.
class TScriptPlayer {
public:
    // Starts `runs` (not empty) from its first read.
    void Start(std::vector<TScriptRun> runs);
    // The next read's value.
    std::uint8_t Next();
    void Clear();

private:
    std::vector<TScriptRun> runs_;
    std::atomic<std::uint64_t> position_{0};
};
