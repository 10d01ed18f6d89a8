// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a capture and a recording do alike before their run starts: the port's open, the
// control register's levels, and the signals' meaning meanwhile.

#include <cstdint>

#include "portio/TDLPortIO.h"

// While the run is prepared nothing is written and nothing waits to be: the first of the
// operator's signals ends the program at once.
class TPreparation {
public:
    TPreparation();
    ~TPreparation();
    TPreparation(const TPreparation&) = delete;
    TPreparation& operator=(const TPreparation&) = delete;
};

// Opens the port as the window does, the port library beside this program, never the
// current directory; but only the block at `base`, the one it reads.
bool OpenPort(TDLPortIO& port, std::uint16_t base);

// Why the port could not be opened, on standard error.
void SayWhyNoPort(const TDLPortIO& port);

// The control register as the open left it, read once before the first sample: the levels
// the port drives into the circuit while it samples.
std::uint8_t ReadControlRegister(const TDLPortIO& port, std::uint16_t base);
