// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a capture and a recording do alike before their run starts: the port's open, the
// control register's levels, and the signals' meaning meanwhile.

#include <cstdint>
#include <optional>
#include <span>

#include "portio/PortInputs.h"
#include "portio/TDLPortIO.h"
#include "sampling/SampleLines.h"

// While the run is prepared nothing is written and nothing waits to be: the first of the
// operator's signals ends the program at once, putting back the control register first
// when SetInputs has set it.
class TPreparation {
public:
    TPreparation();
    ~TPreparation();
    TPreparation(const TPreparation&) = delete;
    TPreparation& operator=(const TPreparation&) = delete;

    // Opens the port as the window does, the port library beside this program, never the
    // current directory; but only the block at `base`, the one it reads. Then sets its
    // control register for the data and control lines among `lines` into `inputs`, which the
    // caller keeps until the run's last read and which writes the register back when it ends
    // (nothing made, nothing written, for the status lines alone), and reads into `control`
    // the register as the open left it: the levels the port drives into the circuit while it
    // samples. False, having said why and written nothing, when the port cannot be had or
    // cannot give the lines.
    bool OpenPort(TDLPortIO& port, std::uint16_t base, std::span<const TPortLine> lines,
                  std::optional<TPortInputs>& inputs, std::uint8_t& control);

private:
    bool SetInputs(std::optional<TPortInputs>& inputs, const TDLPortIO& port, std::uint16_t base,
                   std::span<const TPortLine> lines);
};

// The groups of lines beyond the status lines that `lines` read.
TInputGroups InputGroupsOf(std::span<const TPortLine> lines);
