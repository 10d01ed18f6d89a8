// SPDX-License-Identifier: GPL-3.0-or-later
// The chart update against a chart that records every call and keeps what it was given.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/Exceptions.h"
#include "sampling/ChartUpdate.h"
#include "sampling/SampleBuffer.h"

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::SizeIs;

namespace {

constexpr double Unwritten = std::numeric_limits<double>::quiet_NaN();

// Records each call as text and holds the values as a chart would show them: ClearData
// empties it, OpenData sizes it with every point unwritten, a put fills one point. Can be
// told to refuse one call, as the real control refuses what it cannot take.
class RecordingChart : public DChartfx {
public:
    std::vector<std::string> calls;
    std::vector<std::vector<double>> shown;
    std::size_t refusedCall = std::numeric_limits<std::size_t>::max();

    void ClearData(std::int16_t what) override
    {
        Record("ClearData(" + std::to_string(what) + ")");
        shown.clear();
    }
    void OpenData(std::int16_t kind, std::int32_t series, std::int32_t points) override
    {
        Record("OpenData(" + std::to_string(kind) + ", " + std::to_string(series) + ", " + std::to_string(points) +
               ")");
        shown.assign(series, std::vector<double>(points, Unwritten));
    }
    void SetThisSerie(std::int16_t series) override
    {
        Record("SetThisSerie(" + std::to_string(series) + ")");
        thisSerie_ = series;
    }
    void SetValue(std::int16_t index, double value) override
    {
        std::ostringstream text;
        text << "SetValue(" << index << ", " << std::setprecision(17) << value << ")";
        Record(text.str());
        if (thisSerie_ < 0 || std::size_t(thisSerie_) >= shown.size() || index < 0 ||
            std::size_t(index) >= shown[thisSerie_].size()) {
            ADD_FAILURE() << "put outside the sized data: " << text.str() << " in series " << thisSerie_;
            return;
        }
        shown[thisSerie_][index] = value;
    }

private:
    void Record(std::string call)
    {
        calls.push_back(std::move(call));
        if (calls.size() - 1 == refusedCall)
            throw EChartError("refused " + calls.back());
    }

    int thisSerie_ = -1;
};

// Leaves SampleBuffer as a run of `samples` leaves it: the samples, then zeros.
void LoadRun(const std::vector<std::uint8_t>& samples)
{
    std::memset(SampleBuffer, 0, SampleBufferSize);
    std::copy(samples.begin(), samples.end(), SampleBuffer);
}

// The point count the window passes for a run of `count` samples.
std::uint16_t PointsFor(std::size_t count)
{
    return static_cast<std::uint16_t>(std::min<std::size_t>(count, ChartPointLimit));
}

// Bytes that vary every status bit across the first thousand samples.
std::vector<std::uint8_t> VaryingRun(std::size_t count)
{
    std::vector<std::uint8_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::uint8_t>(i * 7 + (i >> 4));
    return samples;
}

TEST(ChartUpdate, MakesTheCallsInOrderAndNothingAfterTheLastValue)
{
    LoadRun({0x08, 0xF0, 0x57});
    RecordingChart chart;
    ChartUpdate(chart, 3);
    EXPECT_THAT(chart.calls,
                ElementsAreArray<std::string>({
                    "ClearData(1)",    "OpenData(1, 5, 3)", "SetThisSerie(0)", "SetValue(0, 1)",  "SetValue(1, 0)",
                    "SetValue(2, 0)",  "SetThisSerie(1)",   "SetValue(0, 0)",  "SetValue(1, 1)",  "SetValue(2, 1)",
                    "SetThisSerie(2)", "SetValue(0, 0)",    "SetValue(1, 1)",  "SetValue(2, 0)",  "SetThisSerie(3)",
                    "SetValue(0, 0)",  "SetValue(1, 1)",    "SetValue(2, 1)",  "SetThisSerie(4)", "SetValue(0, 0)",
                    "SetValue(1, 1)",  "SetValue(2, 0)",
                }));
}

// A run of N samples shows its first min(N, 999) samples: every series gets exactly that
// many points, written in index order, point i of series s being bit s + 3 of sample i.
TEST(ChartUpdate, ShowsTheFirstSamplesOfARunUpTo999)
{
    const struct {
        std::size_t runLength;
        int points;
    } cases[] = {{1, 1}, {999, 999}, {1500, 999}};
    for (const auto& [runLength, points] : cases) {
        SCOPED_TRACE("run of " + std::to_string(runLength));
        const std::vector<std::uint8_t> samples = VaryingRun(runLength);
        LoadRun(samples);
        RecordingChart chart;
        ChartUpdate(chart, PointsFor(runLength));

        ASSERT_THAT(chart.calls, SizeIs(2 + 5 * (1 + points)));
        EXPECT_EQ(chart.calls[1], "OpenData(1, 5, " + std::to_string(points) + ")");
        ASSERT_THAT(chart.shown, SizeIs(5));
        for (int series = 0; series < 5; ++series) {
            const std::size_t first = 2 + std::size_t(series) * (1 + points);
            EXPECT_EQ(chart.calls[first], "SetThisSerie(" + std::to_string(series) + ")");
            for (int i = 0; i < points; ++i) {
                EXPECT_EQ(chart.calls[first + 1 + i].rfind("SetValue(" + std::to_string(i) + ", ", 0), 0u);
                EXPECT_EQ(chart.shown[series][i], double((samples[i] >> (series + 3)) & 1))
                    << "series " << series << " point " << i;
            }
        }
    }
}

TEST(ChartUpdate, ChartsOnlyBitsThreeToSeven)
{
    const struct {
        std::uint8_t sample;
        double value;
    } cases[] = {{0xFF, 1.0}, {0x07, 0.0}, {0xF8, 1.0}};
    for (const auto& [sample, value] : cases) {
        SCOPED_TRACE(sample);
        LoadRun(std::vector<std::uint8_t>(10, sample));
        RecordingChart chart;
        ChartUpdate(chart, 10);
        ASSERT_THAT(chart.shown, SizeIs(5));
        for (const auto& series : chart.shown)
            EXPECT_THAT(series, Each(value));
    }
}

TEST(ChartUpdate, AShorterRunReplacesEverySeriesEntirely)
{
    RecordingChart chart;
    LoadRun(std::vector<std::uint8_t>(999, 0xFF));
    ChartUpdate(chart, 999);
    chart.calls.clear();

    LoadRun(std::vector<std::uint8_t>(4, 0x00));
    ChartUpdate(chart, 4);
    EXPECT_EQ(chart.calls.front(), "ClearData(1)");
    ASSERT_THAT(chart.shown, SizeIs(5));
    for (const auto& series : chart.shown)
        EXPECT_THAT(series, ElementsAreArray({0.0, 0.0, 0.0, 0.0}));  // NaN would mean never written
}

// A refused call leaves the update at once: nothing catches the error, no call follows.
TEST(ChartUpdate, ARefusedCallEndsTheUpdateWithTheChartsError)
{
    for (const std::size_t refused : {0u, 1u, 2u, 5u, 2u + 5u * 4u - 1u}) {
        SCOPED_TRACE("call " + std::to_string(refused));
        LoadRun({0x08, 0xF0, 0x57});
        RecordingChart chart;
        chart.refusedCall = refused;
        EXPECT_THROW(ChartUpdate(chart, 3), EChartError);
        EXPECT_THAT(chart.calls, SizeIs(refused + 1));
    }
}

}  // namespace
