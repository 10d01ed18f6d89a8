// SPDX-License-Identifier: GPL-3.0-or-later
#include "DemoWaveform.h"

#include "runtime/MonotonicClock.h"

namespace {

constexpr int FrameBits = 10;  // start, 8 data, stop

// A second holds whole text cycles, so the bit within the cycle follows from the fraction of
// the second alone, without overflow however long the port stays open.
static_assert(SerialBaud % SerialCycleBits == 0);
static_assert(SerialText.size() * FrameBits <= SerialCycleBits);

bool SquareWave(std::int64_t t, std::int64_t period)
{
    return t % period < period / 2;
}

struct TSerialState {
    bool Line;     // the level on the wire; high when idle
    bool StopBit;  // inside a frame's stop bit
};

TSerialState SerialAt(std::int64_t t)
{
    const auto bit = static_cast<int>((t % NanosecondsPerSecond) * SerialBaud / NanosecondsPerSecond % SerialCycleBits);
    const auto frame = static_cast<std::size_t>(bit / FrameBits);
    if (frame >= SerialText.size())
        return {true, false};
    const int slot = bit % FrameBits;
    if (slot == 0)
        return {false, false};
    if (slot == FrameBits - 1)
        return {true, true};
    return {((static_cast<unsigned char>(SerialText[frame]) >> (slot - 1)) & 1) != 0, false};
}

}  // namespace

std::uint8_t DemoStatus(std::int64_t t)
{
    const TSerialState serial = SerialAt(t);
    unsigned status = 0x07;
    status |= SquareWave(t, ErrorClockPeriodNs) ? 1u << 3 : 0;
    status |= SquareWave(t, OnlinePeriodNs) ? 1u << 4 : 0;
    status |= SquareWave(t, PaperOutPeriodNs) ? 1u << 5 : 0;
    status |= serial.StopBit ? 0 : 1u << 6;
    status |= serial.Line ? 0 : 1u << 7;
    return static_cast<std::uint8_t>(status);
}

std::uint8_t DemoData(std::int64_t t)
{
    return static_cast<std::uint8_t>(t / DataCountStepNs);
}
