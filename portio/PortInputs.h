// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port's data and control lines as inputs, for a capture that reads more than the five
// status lines: checks that the port can give them, sets the control register for them once
// and puts it back when the capture ends.
//
// The data lines are inputs only on a bidirectional port, while bit 5 of the control
// register (the direction) is set. The control lines read back at their pins only where the
// port releases them: its outputs pull a line low or let it float high, so 0x04 in the
// low nibble (/STROBE, /AUTOFD and /SELECTIN written 0, INIT written 1) releases all four.
//
// Of the port's registers this writes the control register alone, and only when the data
// or the control lines are asked for: once at the start (the value read then, with the
// direction bit set for the data lines and the low nibble 0x04 for the control lines),
// once at the end (the value read at the start). Before the start the library may make a
// test of its own when the data lines are asked for (VantrelPortInputs, DLPortIO.h), which
// puts back what it found. Asked for the status lines alone it neither asks the library nor
// writes anything. It must end before the TDLPortIO that it writes through closes.

#include <atomic>
#include <cstdint>
#include <string>

#include "portio/TDLPortIO.h"

// The groups beyond the status lines, which every capture reads.
struct TInputGroups {
    bool Data = false;
    bool Control = false;
};

class TPortInputs {
public:
    // Checks that `groups` can be read at `base` of the opened `port`; when they can, reads
    // the control register and makes the one write of the start. When they cannot,
    // Refusal() says why and nothing is written.
    TPortInputs(const TDLPortIO& port, std::uint32_t base, TInputGroups groups);
    ~TPortInputs() { Restore(); }
    TPortInputs(const TPortInputs&) = delete;
    TPortInputs& operator=(const TPortInputs&) = delete;

    // Empty when the groups can be read; else one sentence for each group that cannot, in
    // English, saying what would let it.
    const std::string& Refusal() const { return refusal_; }

    // Writes back the control register's value read at the start, the first time only:
    // after it, neither a further call nor the destructor writes. For every end of a
    // capture; it allocates nothing and takes no lock, so a signal's handler may call it.
    void Restore();

private:
    std::string refusal_;
    TPortWrite write_ = nullptr;
    std::uint32_t control_ = 0;        // the control register's address
    std::uint8_t controlAtStart_ = 0;  // what it read before the write of the start
    std::atomic<bool> toRestore_{false};
};
