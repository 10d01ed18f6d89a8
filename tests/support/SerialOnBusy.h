// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A serial text as the port's BUSY line carries it, for sigrok's UART decoder to read back.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int BusyBit = 7;

// `text` as 8N1 frames on BUSY at `samplesPerBit`, back to back after some idle time, with
// the port's inversion (a high line reads 0). The other lines toggle meanwhile and bits 0
// to 2 read 1, as on a real port.
inline std::vector<std::uint8_t> SerialOnBusy(const std::string& text, int samplesPerBit)
{
    std::vector<bool> line(30, true);  // idle high
    for (const unsigned char c : text) {
        line.push_back(false);  // start bit
        for (int bit = 0; bit < 8; ++bit)
            line.push_back((c >> bit) & 1);
        line.push_back(true);  // stop bit
    }
    line.insert(line.end(), 30, true);
    std::vector<std::uint8_t> samples;
    for (const bool high : line)
        for (int k = 0; k < samplesPerBit; ++k) {
            const auto others = static_cast<std::uint8_t>((samples.size() % 7 == 0 ? 0x08 : 0) | (samples.size() / 50 % 2 ? 0x60 : 0x10));
            samples.push_back(static_cast<std::uint8_t>(0x07 | others | (high ? 0 : 1 << BusyBit)));
        }
    return samples;
}
