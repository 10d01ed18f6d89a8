// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port's demo waveform as a function of time: the three square waves, the
// text on BUSY as 8N1 frames, ACK marking each frame's stop bit, and the count on the data
// lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "portio/sim/DemoWaveform.h"

namespace {

constexpr std::int64_t Microsecond = 1'000;
constexpr std::int64_t Second = 1'000'000'000;
constexpr std::int64_t Day = 86'400 * Second;

bool Bit(std::int64_t t, int bit)
{
    return ((DemoStatus(t) >> bit) & 1) != 0;
}

struct TSquareWave {
    int Bit;
    std::int64_t PeriodNs;
};

class SquareWave : public testing::TestWithParam<TSquareWave> {};

TEST_P(SquareWave, IsHighForTheFirstHalfOfEachPeriodAndLowForTheSecond)
{
    const auto [bit, period] = GetParam();
    for (const std::int64_t start : {std::int64_t{0}, 7 * period, 3 * Day}) {
        SCOPED_TRACE(start);
        EXPECT_TRUE(Bit(start, bit));
        EXPECT_TRUE(Bit(start + period / 2 - 1, bit));
        EXPECT_FALSE(Bit(start + period / 2, bit));
        EXPECT_FALSE(Bit(start + period - 1, bit));
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SquareWave,
                         testing::Values(TSquareWave{3, 100 * Microsecond}, TSquareWave{4, 1'000 * Microsecond},
                                         TSquareWave{5, 10'000 * Microsecond}));

// The wire level of BUSY (the byte shows it inverted) at the middle of bit time `bit` of
// the text cycle that starts at `start`.
bool LineAt(std::int64_t start, int bit)
{
    return !Bit(start + (2 * bit + 1) * Second / (2 * SerialBaud), 7);
}

bool AckAt(std::int64_t start, int bit)
{
    return Bit(start + (2 * bit + 1) * Second / (2 * SerialBaud), 6);
}

// Decodes one text cycle of 8N1 frames; fails the test on a framing error.
std::string DecodeCycle(std::int64_t start)
{
    std::string text;
    for (int bit = 0; bit < SerialCycleBits;) {
        if (LineAt(start, bit)) {
            EXPECT_TRUE(AckAt(start, bit)) << "ACK low outside a stop bit at bit " << bit;
            ++bit;
            continue;
        }
        unsigned byte = 0;
        for (int i = 0; i < 8; ++i)
            byte |= (LineAt(start, bit + 1 + i) ? 1u : 0u) << i;
        EXPECT_TRUE(LineAt(start, bit + 9)) << "no stop bit after the frame at bit " << bit;
        EXPECT_FALSE(AckAt(start, bit + 9)) << "ACK high in the stop bit at bit " << bit + 9;
        text += static_cast<char>(byte);
        bit += 10;
    }
    return text;
}

TEST(DemoWaveform, BusyCarriesTheTextAsSerialFramesAtTheBaudRateThenIdles)
{
    EXPECT_EQ(DecodeCycle(0), "Vantrel demo\r\n");
}

TEST(DemoWaveform, TheTextRepeatsEveryCycleHoweverLongThePortIsOpen)
{
    const std::int64_t cycle = SerialCycleBits * Second / SerialBaud;
    EXPECT_EQ(DecodeCycle(5 * cycle), SerialText);
    EXPECT_EQ(DecodeCycle(12 * Second), SerialText);
    EXPECT_EQ(DecodeCycle(40 * Day), SerialText);
}

TEST(DemoWaveform, AnIdleLineShowsBit7ClearAndAStartBitShowsItSet)
{
    EXPECT_TRUE(Bit(0, 7)) << "the first frame's start bit";
    EXPECT_FALSE(Bit((SerialCycleBits - 1) * Second / SerialBaud, 7)) << "idle at the end of the cycle";
}

TEST(DemoWaveform, BitsZeroToTwoAlwaysReadOne)
{
    for (std::int64_t t = 0; t < 25'000 * Microsecond; t += 37 * Microsecond)
        ASSERT_EQ(DemoStatus(t) & 0x07, 0x07) << t;
}

// Each data line is a bit of a count that steps every 10 us: line k is low for 2^k steps,
// then high for as many, whatever the time since the open.
TEST(DemoWaveform, TheDataLinesCountWithD0Fastest)
{
    for (int line = 0; line < 8; ++line) {
        const std::int64_t half = (std::int64_t{1} << line) * DataCountStepNs;
        for (const std::int64_t start : {std::int64_t{0}, DataCountStepNs * 3 * 512, 9 * Day}) {
            SCOPED_TRACE(testing::Message() << "D" << line << " from " << start);
            EXPECT_EQ((DemoData(start) >> line) & 1, 0);
            EXPECT_EQ((DemoData(start + half - 1) >> line) & 1, 0);
            EXPECT_EQ((DemoData(start + half) >> line) & 1, 1);
            EXPECT_EQ((DemoData(start + 2 * half - 1) >> line) & 1, 1);
            EXPECT_EQ((DemoData(start + 2 * half) >> line) & 1, 0);
        }
    }
}

}  // namespace
