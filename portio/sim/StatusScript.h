// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The status script of the simulated port: the bytes that successive status reads return.
//
// A script is a text of whitespace-separated tokens:
//   V          one read returning V
//   V*N        N reads returning V
//   V@T        V for T microseconds, however many reads fall into them
//   pause@T    the device stands still for T microseconds: the read that reaches the token
//              returns only once they have passed, with the value of the token after it
//   gone@T     the port goes away T microseconds after the token begins, the value before it
//              standing until then; from then on every read gives 0xFF and the port is not
//              present (as an adapter unplugged). Tokens after it are never reached.
// V is a byte in decimal or 0x hex (0 to 255), N a count and T a time in decimal or 0x hex
// (1 to 4294967295). Once the script is used up, the last value repeats for ever.
//
// Held values and pauses keep a clock of their own, so that a late read never moves the
// tokens after it: each begins where the one before it ended, and the first of a row of
// them begins at the read that reaches it. A read that comes after the whole of a held
// token (a reader that was stalled) never sees its value. So a waveform written as held
// values reads as real hardware would, whatever the stalls of the reader, and a pause
// gives the reader a stall of a known length at a known place.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One token of a script.
struct TScriptRun {
    enum class TKind : std::uint8_t { Reads, Held, Pause, Gone };
    TKind Kind = TKind::Reads;
    std::uint64_t Length = 1;  // reads, or nanoseconds for Held, Pause and Gone
    std::uint8_t Value = 0;    // none for Pause; for Gone the value standing until it
};

// Parses `text` into `runs`. On a bad token returns false with `problem` naming it; a text
// without any value is refused too.
bool ParseStatusScript(std::string_view text, std::vector<TScriptRun>& runs, std::string& problem);

// The largest script file read: a script of 1-byte tokens this long already runs for minutes.
inline constexpr std::uint64_t MaxScriptBytes = std::uint64_t{256} << 20;

// Reads and parses the script file at `path`, a regular file of at most MaxScriptBytes;
// `problem` also names a file that cannot be read, is no regular file or is larger.
bool LoadStatusScript(const char* path, std::vector<TScriptRun>& runs, std::string& problem);

// Plays a parsed script to the reads of any thread. A read takes no lock and makes no
// system call but the clock's (through the vDSO), except the read that waits out a pause.
// Concurrent reads of a counted token each take one of its reads, never the same one.
class TScriptPlayer {
public:
    // Starts `runs` (holding at least one value) from its first read.
    void Start(std::vector<TScriptRun> runs);
    // The next read's value.
    std::uint8_t Next();
    // Whether a gone token has run out: the port is no longer there.
    bool Gone() const;
    void Clear();

private:
    // Moves from token `at`, which ended at `endNs` (0 when it ended with its last read:
    // then the next one begins at the read that reaches it), to the next one, unless
    // another reader has done so already.
    void Advance(std::size_t at, std::int64_t endNs);

    std::vector<TScriptRun> runs_;
    std::size_t lastValue_ = 0;  // the index of the last token with a value, or of a gone token
    std::atomic<std::size_t> at_{0};
    // Per token: the reads taken of a counted one; the beginning (ns) of a held value or a
    // pause, 0 until it has begun.
    std::unique_ptr<std::atomic<std::int64_t>[]> marks_;
};
