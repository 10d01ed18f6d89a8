// SPDX-License-Identifier: GPL-3.0-or-later
// The chart control on Qt's offscreen platform: what its lines draw after an update,
// when it draws, where each line is drawn, and what it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QChartView>
#include <QDeadlineTimer>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/Exceptions.h"
#include "sampling/ChartUpdate.h"
#include "sampling/SampleBuffer.h"
#include "tests/support/PrivateRuntimeDir.h"
#include "widgets/TChartfx.h"

using ::testing::ElementsAreArray;

namespace {

QString LineName(int series)
{
    return QString::fromLatin1(StatusLineNames[series].data(), qsizetype(StatusLineNames[series].size()));
}

QChart* ChartOf(TChartfx& control)
{
    auto* view = control.findChild<QChartView*>();
    return view ? view->chart() : nullptr;
}

// Runs the event loop until the deferred redraw has happened.
void WaitForRedraw(TChartfx& control)
{
    const QDeadlineTimer deadline(5000);
    while (control.RedrawPending() && !deadline.hasExpired())
        QCoreApplication::processEvents();
    ASSERT_FALSE(control.RedrawPending()) << "no redraw within 5 s";
}

// The values a step line draws, sample by sample. A run of equal values is one flat
// segment; a change is a vertical edge where the new value's sample starts.
std::vector<double> ValuesDrawn(const TChartfx& control, int series)
{
    const QPolygonF& steps = control.Steps(series);
    std::vector<double> values;
    for (qsizetype k = 0; k + 1 < steps.size(); ++k) {
        const QPointF from = steps[k];
        const QPointF to = steps[k + 1];
        EXPECT_EQ(from.x(), double(values.size())) << "segments join without gaps, from sample 0";
        if (from.x() == to.x())
            continue;
        EXPECT_EQ(from.y(), to.y()) << "a segment is flat or vertical";
        for (double x = from.x(); x < to.x(); ++x)
            values.push_back(from.y() - TChartfx::LaneFloor(series));
    }
    return values;
}

void LoadRun(const std::vector<std::uint8_t>& samples)
{
    std::memset(SampleBuffer, 0, SampleBufferSize);
    std::copy(samples.begin(), samples.end(), SampleBuffer);
}

std::vector<double> Bits(const std::vector<std::uint8_t>& samples, int bit)
{
    std::vector<double> values;
    for (const std::uint8_t sample : samples)
        values.push_back((sample >> bit) & 1 ? 1.0 : 0.0);
    return values;
}

// Each run is charted in full (all of them are at most 999 samples long), and each
// replaces the one before: a shorter run leaves nothing of a longer one.
TEST(TChartfx, AfterAnUpdateItsLinesDrawExactlyTheValuesWritten)
{
    std::vector<std::uint8_t> varying(999);
    for (std::size_t i = 0; i < varying.size(); ++i)
        varying[i] = static_cast<std::uint8_t>(i * 7 + (i >> 4));
    const std::vector<std::vector<std::uint8_t>> runs = {varying, {0xFF, 0x07, 0x5A}, {0xA8}};

    TChartfx control;
    for (const auto& run : runs) {
        SCOPED_TRACE("run of " + std::to_string(run.size()));
        LoadRun(run);
        ChartUpdate(control, static_cast<std::uint16_t>(run.size()));
        WaitForRedraw(control);
        for (int series = 0; series < StatusLineCount; ++series)
            EXPECT_THAT(ValuesDrawn(control, series), ElementsAreArray(Bits(run, series + 3))) << "series " << series;
    }
}

TEST(TChartfx, DrawsAnUpdateOnceAfterItsLastValue)
{
    TChartfx control;
    QSignalSpy redraws(&control, &TChartfx::Redrawn);
    LoadRun(std::vector<std::uint8_t>(999, 0x55));
    ChartUpdate(control, 999);
    EXPECT_EQ(redraws.count(), 0);
    EXPECT_TRUE(control.RedrawPending());
    for (int series = 0; series < StatusLineCount; ++series)
        EXPECT_TRUE(control.Steps(series).isEmpty()) << "nothing is drawn while the values are being written";

    WaitForRedraw(control);
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws.count(), 1);
    EXPECT_THAT(ValuesDrawn(control, 0), ElementsAreArray(std::vector<double>(999, 0.0)));
}

// Lanes run from top to bottom in series order; each lane's label on the left is the
// name of the line drawn in it, and the line's 0 and 1 both lie inside it.
TEST(TChartfx, DrawsEachLineInALaneOfItsOwnUnderItsName)
{
    TChartfx control;
    const QList<QAbstractAxis*> vertical = ChartOf(control)->axes(Qt::Vertical);
    ASSERT_EQ(vertical.size(), 1);
    auto* lanes = qobject_cast<QCategoryAxis*>(vertical.front());
    ASSERT_NE(lanes, nullptr);
    EXPECT_EQ(lanes->count(), StatusLineCount);

    for (int series = 0; series < StatusLineCount; ++series) {
        SCOPED_TRACE(LineName(series).toStdString());
        EXPECT_LT(lanes->startValue(LineName(series)), TChartfx::LaneFloor(series));
        EXPECT_GT(lanes->endValue(LineName(series)), TChartfx::LaneFloor(series) + 1.0);
        if (series > 0) {
            EXPECT_LT(lanes->endValue(LineName(series)), lanes->endValue(LineName(series - 1)))
                << "below the one before";
        }
    }
}

// On screen, at the size the window gives it, a line that stays at 1 is one unbroken row
// of its own colour across the whole plot area, at the height of 1 in its lane.
TEST(TChartfx, ShowsEachLineAcrossThePlotArea)
{
    TChartfx control;
    control.resize(609, 160);
    control.show();
    LoadRun(std::vector<std::uint8_t>(999, 0xFF));
    ChartUpdate(control, 999);
    WaitForRedraw(control);
    QCoreApplication::processEvents();
    const QImage image = control.grab().toImage();
    const QRectF plot = ChartOf(control)->plotArea();
    ASSERT_GT(plot.width(), 400);
    ASSERT_GT(plot.height(), 50);

    std::vector<QRgb> colours;
    for (int series = 0; series < StatusLineCount; ++series) {
        SCOPED_TRACE(LineName(series).toStdString());
        const double high = TChartfx::LaneFloor(series) + 1.0;
        const double y = plot.bottom() - high * plot.height() / (StatusLineCount * TChartfx::LaneHeight);
        // The line lies on whichever pixel row the rasteriser rounds its height to.
        int longest = 0;
        QRgb colour = 0;
        for (int row = int(y) - 1; row <= int(y) + 1; ++row) {
            const QRgb middle = image.pixel(int(plot.center().x()), row);
            int run = 0;
            for (int x = int(plot.left()) + 1; x < int(plot.right()) - 1 && image.pixel(x, row) == middle; ++x)
                ++run;
            if (run > longest) {
                longest = run;
                colour = middle;
            }
        }
        EXPECT_EQ(longest, int(plot.right()) - 2 - int(plot.left())) << "the line is broken somewhere";
        EXPECT_NE(qRed(colour) & qGreen(colour) & qBlue(colour), 255) << "the row is the background";
        colours.push_back(colour);
    }
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end()) << "each line has its own colour";
}

// Each call the chart cannot take raises the chart's error, whose text names what was refused.
TEST(TChartfx, RefusesWhatItCannotTake)
{
    const struct {
        const char* refused;
        std::function<void(TChartfx&)> calls;
        std::string text;
    } cases[] = {
        {"a series above 4", [](TChartfx& c) { c.SetThisSerie(5); }, "Series 5 is outside 0..4"},
        {"a negative series", [](TChartfx& c) { c.SetThisSerie(-1); }, "Series -1 is outside 0..4"},
        {"a point past the last",
         [](TChartfx& c) {
             c.OpenData(1, 5, 999);
             c.SetThisSerie(4);
             c.SetValue(999, 1.0);
         },
         "Point 999 is outside 0..998"},
        {"a negative point",
         [](TChartfx& c) {
             c.OpenData(1, 5, 3);
             c.SetValue(-1, 0.0);
         },
         "Point -1 is outside 0..2"},
        {"a put on a new chart", [](TChartfx& c) { c.SetValue(0, 1.0); }, "Value put before the chart was sized"},
        {"a put after clearing",
         [](TChartfx& c) {
             c.OpenData(1, 5, 3);
             c.ClearData(1);
             c.SetValue(0, 1.0);
         },
         "Value put before the chart was sized"},
        {"more points than the chart shows", [](TChartfx& c) { c.OpenData(1, 5, 1000); },
         "Point count 1000 is outside 1..999"},
        {"no points", [](TChartfx& c) { c.OpenData(1, 5, 0); }, "Point count 0 is outside 1..999"},
        {"other than five series", [](TChartfx& c) { c.OpenData(1, 4, 10); }, "Series count 4 is not 5"},
        {"data other than values", [](TChartfx& c) { c.OpenData(2, 5, 10); },
         "OpenData(2, ...) is not supported: the chart holds values (1) only"},
        {"clearing other than values", [](TChartfx& c) { c.ClearData(0); },
         "ClearData(0) is not supported: the chart holds values (1) only"},
    };
    for (const auto& [refused, calls, text] : cases) {
        SCOPED_TRACE(refused);
        TChartfx control;
        try {
            calls(control);
            ADD_FAILURE() << "nothing was refused";
        } catch (const EChartError& error) {
            EXPECT_EQ(error.what(), text);
            EXPECT_STREQ(error.ClassName(), "EChartError");
        }
    }
}

TEST(TChartfx, ARefusalReachesTheCallerOfTheUpdate)
{
    TChartfx control;
    try {
        ChartUpdate(control, 1000);
        ADD_FAILURE() << "the update went through";
    } catch (const EChartError& error) {
        EXPECT_STREQ(error.what(), "Point count 1000 is outside 1..999");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const TPrivateRuntimeDir runtimeDir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
