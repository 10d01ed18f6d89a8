// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleBuffer.h"

// Holds the one sample buffer and selected port that the program shares.
std::uint8_t SampleBuffer[SampleBufferSize] = {};
std::uint16_t PortBase = LptBase278;
