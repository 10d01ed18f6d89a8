// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The demo waveform: the status byte the simulated port shows when no script is given, as a
// function of the time since the open, so that the sampling interval matters as it does
// on real hardware. With 999 points on the chart, every interval from 1 to 1000 us shows
// something moving.
//
//   bits 0-2  always 1, like unused lines on an open bus
//   bit 3     /ERROR    clock: square wave of 100 us period (1 for the first 50 us)
//   bit 4     ONLINE    square wave of 1 ms period (1 for the first half)
//   bit 5     PAPEROUT  square wave of 10 ms period (1 for the first half)
//   bit 6     ACK       0 during the stop bit of each serial frame (one bit time, 104 us), else 1
//   bit 7     BUSY      a serial line: the text "Vantrel demo\r\n" as 8N1 frames (start bit,
//                       8 data bits least significant first, stop bit) at 9600 baud, back to
//                       back, then idle until 200 bit times (20.83 ms) have passed; repeats.
//                       The line idles high, and the port inverts the BUSY pin, so the byte
//                       shows bit 7 = 0 while the line is idle or sends a 1, and bit 7 = 1
//                       during a start bit or a data bit 0.
//
// The data lines, read while the direction bit makes them inputs, count up by one every
// 10 us from the open: D0 changes fastest (a square wave of 20 us period), D7 slowest
// (2.56 ms), and the count wraps after 255.

#include <cstdint>
#include <string_view>

inline constexpr std::int64_t ErrorClockPeriodNs = 100'000;
inline constexpr std::int64_t OnlinePeriodNs = 1'000'000;
inline constexpr std::int64_t PaperOutPeriodNs = 10'000'000;
inline constexpr std::int64_t SerialBaud = 9600;
inline constexpr int SerialCycleBits = 200;
inline constexpr std::string_view SerialText = "Vantrel demo\r\n";

inline constexpr std::int64_t DataCountStepNs = 10'000;

std::uint8_t DemoStatus(std::int64_t nanosecondsSinceOpen);
std::uint8_t DemoData(std::int64_t nanosecondsSinceOpen);
