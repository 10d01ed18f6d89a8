// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sample that the command-line programs and the writers carry, and the description of
// the lines it holds: each line's name, the port register it is read from and its bit there.
// A writer asks the description for its channels (their count, names and order), the unit
// size of sigrok's logic data and each line's level in a sample; nothing else knows which
// lines a sample holds. The window's buffer (SampleBuffer.h) is the status byte alone, its
// lines the five status lines below.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

// One sample: the registers of its lines as read, the status register in the low byte, the
// data register in the next and the control register in the one above (as far as the type
// is wide); the bits of a register that no line names are kept as read. One width for every
// choice of lines, four bytes, so that a sample of the three registers is one store and the
// loops, rings and writers are made once; a sample of the status register alone has 0 above
// its low byte.
using TSample = std::uint32_t;

enum class TPortRegister : std::uint8_t { Status, Data, Control };

// Where a register's byte stands in a sample.
constexpr int RegisterShift(TPortRegister port)
{
    return 8 * static_cast<int>(port);
}

struct TPortLine {
    std::string_view Name;
    TPortRegister Register;
    int Bit;  // in its register, 0 to 7

    constexpr bool operator==(const TPortLine&) const = default;
};

// The lines of a capture, in the order its files name them.
class TSampleLines {
public:
    // The most lines a sample holds: a line a bit.
    static constexpr std::size_t MostLines = 8 * sizeof(TSample);

    explicit constexpr TSampleLines(std::span<const TPortLine> lines) : lines_(lines)
    {
        if (lines.empty() || lines.size() > MostLines)
            throw std::invalid_argument("no lines, or more than the sample holds");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const int bit = RegisterShift(lines[i].Register) + lines[i].Bit;
            if (bit >= static_cast<int>(MostLines))
                throw std::invalid_argument("a line beyond the sample's width");
            bits_[i] = static_cast<std::uint8_t>(bit);
            mask_ = static_cast<TSample>(mask_ | TSample{1} << bit);
            contiguous_ = contiguous_ && bit == bits_[0] + static_cast<int>(i);
        }
    }

    constexpr std::size_t Count() const { return lines_.size(); }
    constexpr std::string_view Name(std::size_t line) const { return lines_[line].Name; }
    // The bit of a sample that holds `line`.
    constexpr int SampleBit(std::size_t line) const { return bits_[line]; }
    // `line`'s level in `sample`: 0 or 1.
    constexpr int Level(TSample sample, std::size_t line) const
    {
        return static_cast<int>((sample >> bits_[line]) & 1u);
    }
    // Whether a line is read from `port`: whether a sample needs that register's read.
    constexpr bool Reads(TPortRegister port) const
    {
        return std::any_of(lines_.begin(), lines_.end(),
                           [port](const TPortLine& line) { return line.Register == port; });
    }
    // The bits of a sample that hold a line.
    constexpr TSample Mask() const { return mask_; }
    // Whether both hold the same lines in the same order.
    constexpr bool SameAs(const TSampleLines& other) const
    {
        return std::equal(lines_.begin(), lines_.end(), other.lines_.begin(), other.lines_.end());
    }

    // The bytes a sample takes in sigrok's logic data: libsigrok's unit size for that many
    // channels.
    constexpr std::size_t UnitSize() const { return (Count() + 7) / 8; }
    // `count` samples as sigrok's logic data holds them, UnitSize() bytes each at `units`:
    // line k at bit k, the low byte first.
    void PackInto(const TSample* samples, std::size_t count, std::uint8_t* units) const
    {
        const std::size_t unit = UnitSize();
        const TSample mask = mask_;
        if (contiguous_ && unit == 1) {  // one shift a sample, for the five status lines
            const int shift = bits_[0];
            for (std::size_t i = 0; i < count; ++i)
                units[i] = static_cast<std::uint8_t>((samples[i] & mask) >> shift);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t packed = 0;
            for (std::size_t line = 0; line < Count(); ++line)
                packed |= static_cast<std::uint64_t>(Level(samples[i], line)) << line;
            for (std::size_t b = 0; b < unit; ++b)
                *units++ = static_cast<std::uint8_t>(packed >> (8 * b));
        }
    }

private:
    std::span<const TPortLine> lines_;
    std::array<std::uint8_t, MostLines> bits_{};  // each line's SampleBit
    TSample mask_ = 0;
    bool contiguous_ = true;  // the lines are neighbouring bits of a sample, in order
};

// The port's five status lines, /ERROR first: bits 3 to 7 of the status register.
inline constexpr int FirstStatusBit = 3;
inline constexpr int LastStatusBit = 7;
inline constexpr int StatusLineCount = 5;
inline constexpr std::array<std::string_view, StatusLineCount> StatusLineNames = {"/ERROR", "ONLINE", "PAPEROUT", "ACK",
                                                                                  "BUSY"};  // bits 3, 4, 5, 6, 7
inline constexpr std::array<TPortLine, StatusLineCount> StatusLineList = [] {
    std::array<TPortLine, StatusLineCount> lines{};
    for (int line = 0; line < StatusLineCount; ++line)
        lines[static_cast<std::size_t>(line)] = {StatusLineNames[static_cast<std::size_t>(line)], TPortRegister::Status,
                                                 FirstStatusBit + line};
    return lines;
}();
inline constexpr TSampleLines StatusLines{StatusLineList};
static_assert(StatusLines.Mask() == 0xF8 && StatusLines.UnitSize() == 1);

// Every line of the port's 25-pin socket that can be read, register by register: the five
// status lines, the eight data lines (pins 2 to 9, inputs only on a bidirectional port with
// the direction bit set) and the four control lines (pins 1, 14, 16 and 17, at their pins
// only where the port releases them). The names of the lines that the port's hardware
// inverts carry a leading "/" where the printer's convention gives one; BUSY, inverted too,
// keeps its plain name.
inline constexpr std::array<TPortLine, 17> PortLineList = {{
    {"/ERROR", TPortRegister::Status, 3},
    {"ONLINE", TPortRegister::Status, 4},
    {"PAPEROUT", TPortRegister::Status, 5},
    {"ACK", TPortRegister::Status, 6},
    {"BUSY", TPortRegister::Status, 7},
    {"D0", TPortRegister::Data, 0},
    {"D1", TPortRegister::Data, 1},
    {"D2", TPortRegister::Data, 2},
    {"D3", TPortRegister::Data, 3},
    {"D4", TPortRegister::Data, 4},
    {"D5", TPortRegister::Data, 5},
    {"D6", TPortRegister::Data, 6},
    {"D7", TPortRegister::Data, 7},
    {"/STROBE", TPortRegister::Control, 0},
    {"/AUTOFD", TPortRegister::Control, 1},
    {"INIT", TPortRegister::Control, 2},
    {"/SELECTIN", TPortRegister::Control, 3},
}};
static_assert(std::equal(StatusLineList.begin(), StatusLineList.end(), PortLineList.begin()));
