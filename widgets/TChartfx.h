// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart control: five 0/1 series drawn as a logic recorder draws its lines, each in a
// lane of its own, as steps between 0 and 1, labelled with the line's name.
//
//   ClearData(1)         discards the values held; the chart is unsized
//   OpenData(1, 5, P)    sizes the data to 5 series of P points (1..999), all 0.0
//   SetThisSerie(s)      selects the series (0..4) that the following puts write to
//   SetValue(i, v)       stores v at point i (0..P - 1) of the selected series
//
// A call the chart cannot take raises EChartError naming what was refused. Calls only
// store; the first one after a redraw schedules the next redraw on the event loop, so a
// whole update is drawn once, after its last value, and a put allocates nothing.

#include <QPolygonF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

#include "sampling/DChartfx.h"
#include "sampling/SampleBuffer.h"

class QChart;
class QChartView;
class QValueAxis;
class StepTraces;

class TChartfx : public QWidget, public DChartfx {
    Q_OBJECT

public:
    explicit TChartfx(QWidget* parent = nullptr);

    void ClearData(std::int16_t what) override;
    void OpenData(std::int16_t kind, std::int32_t series, std::int32_t points) override;
    void SetThisSerie(std::int16_t series) override;
    void SetValue(std::int16_t index, double value) override;

    // True from the first call after a redraw until the next redraw has run.
    bool RedrawPending() const { return redrawPending_; }

    // What the last redraw drew for a series: a step line from sample 0 to sample P, x in
    // samples, y in lane units. Value v of series s is drawn at LaneFloor(s) + v; series 0
    // has the top lane.
    const QPolygonF& Steps(int series) const;
    static constexpr double LaneHeight = 1.5;
    static constexpr double LaneFloor(int series) { return (StatusLineCount - 1 - series) * LaneHeight + 0.25; }

signals:
    // Emitted once a redraw has put the values written on the chart.
    void Redrawn();

private:
    void ScheduleRedraw();
    void Redraw();
    void BuildChart();

    [[noreturn, gnu::cold, gnu::noinline]] static void Refuse(const std::string& text);

    QChart* chart_;
    QChartView* view_;
    QValueAxis* sampleAxis_;
    StepTraces* traces_;

    // The values written, series by series; only the first pointCount_ of each are in use.
    std::array<std::array<double, ChartPointLimit>, StatusLineCount> values_{};
    int pointCount_ = 0;
    bool sized_ = false;
    int thisSerie_ = 0;
    bool redrawPending_ = false;
};
