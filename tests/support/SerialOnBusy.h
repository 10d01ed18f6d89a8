// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A serial text as the port's BUSY line carries it, for sigrok's UART decoder to read back.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int BusyBit = 7;

// `text` as 8N1 frames, back to back between `idleBits` of idle line before and after,
// one level a bit (true: high).
inline std::vector<bool> SerialLine(const std::string& text, int idleBits)
{
    std::vector<bool> line(static_cast<std::size_t>(idleBits), true);  // idle high
    for (const unsigned char c : text) {
        line.push_back(false);  // start bit
        for (int bit = 0; bit < 8; ++bit)
            line.push_back((c >> bit) & 1);
        line.push_back(true);  // stop bit
    }
    line.insert(line.end(), static_cast<std::size_t>(idleBits), true);
    return line;
}

// The status byte of a level on BUSY, with the port's inversion (a high line reads 0),
// bits 0 to 2 reading 1 as on a real port and `others` on the lines between.
inline std::uint8_t BusyStatus(bool high, std::uint8_t others)
{
    return static_cast<std::uint8_t>(0x07 | others | (high ? 0 : 1 << BusyBit));
}

// `text` as 8N1 frames on BUSY at `samplesPerBit`, back to back after some idle time. The
// other lines toggle meanwhile.
inline std::vector<std::uint8_t> SerialOnBusy(const std::string& text, int samplesPerBit)
{
    std::vector<std::uint8_t> samples;
    for (const bool high : SerialLine(text, 30))
        for (int k = 0; k < samplesPerBit; ++k) {
            const auto others = static_cast<std::uint8_t>((samples.size() % 7 == 0 ? 0x08 : 0) |
                                                          (samples.size() / 50 % 2 ? 0x60 : 0x10));
            samples.push_back(BusyStatus(high, others));
        }
    return samples;
}

// `text` as 8N1 frames on BUSY, `bitMicroseconds` a bit, as a simulated port's status script
// of held values (V@T), so that the line follows the clock whenever it is read, as a real
// one does. Two idle bits stand before the frames and after them.
inline std::string HeldSerialScript(const std::string& text, int bitMicroseconds)
{
    const std::vector<bool> line = SerialLine(text, 2);
    std::string script;
    for (std::size_t at = 0; at < line.size();) {
        std::size_t end = at;
        while (end < line.size() && line[end] == line[at])
            ++end;
        script += std::to_string(BusyStatus(line[at], 0x10)) + "@" +
                  std::to_string((end - at) * static_cast<std::size_t>(bitMicroseconds)) + "\n";
        at = end;
    }
    return script;
}
