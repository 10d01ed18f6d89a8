// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The binary format's unit, the bytes of one sample. For the five status lines it is the
// status register's byte as read, as it always was; for any other lines it is sigrok's logic
// data (line k at bit k, the low byte first, TSampleLines::PackInto), which sigrok's binary
// input reads with numchannels set to their count.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sampling/SampleLines.h"

class TBinaryUnits {
public:
    explicit TBinaryUnits(const TSampleLines& lines) : lines_(lines), statusByte_(lines.SameAs(StatusLines)) {}

    // The most bytes a unit takes.
    static constexpr std::size_t MostBytes = (TSampleLines::MostLines + 7) / 8;

    std::size_t Bytes() const { return statusByte_ ? 1 : lines_.UnitSize(); }

    // `count` samples as Bytes() bytes each at `units`.
    void Pack(const TSample* samples, std::size_t count, std::uint8_t* units) const
    {
        if (!statusByte_) {
            lines_.PackInto(samples, count, units);
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            units[i] = static_cast<std::uint8_t>(samples[i]);
    }

    // One sample's unit after `bytes`.
    void Append(std::string& bytes, TSample sample) const
    {
        std::uint8_t unit[MostBytes];
        Pack(&sample, 1, unit);
        bytes.append(reinterpret_cast<const char*>(unit), Bytes());
    }

private:
    TSampleLines lines_;
    bool statusByte_;
};
