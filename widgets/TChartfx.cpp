// SPDX-License-Identifier: GPL-3.0-or-later
#include "TChartfx.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <span>

#include "runtime/Exceptions.h"

// The five step lines, painted over the chart's plot area. Qt Charts' own line series
// stroke and hit-test every segment, which takes milliseconds for 5 x 999 samples that
// may all change; one cosmetic polyline per line takes a small fraction of that.
class StepTraces : public QGraphicsItem {
public:
    explicit StepTraces(QChart* chart);

    // Rebuilds the step line of `series`: value v of sample i runs from (i, floor + v) to
    // (i + 1, floor + v), with only the corners kept.
    void SetSteps(int series, std::span<const double> values, double floor);
    // How many samples the plot area spans from left to right.
    void SetSampleSpan(int span);
    const QPolygonF& Steps(int series) const { return steps_[series]; }

    QRectF boundingRect() const override { return {QPointF(0, 0), size_}; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    void FitPlotArea(const QRectF& area);

    QSizeF size_;
    double sampleSpan_ = ChartPointLimit;
    std::array<QPolygonF, StatusLineCount> steps_;
};

namespace {

// The only kind of data the chart holds: values (ClearData and OpenData are called with 1).
constexpr std::int16_t ValuesKind = 1;
constexpr double LaneSpan = StatusLineCount * TChartfx::LaneHeight;
constexpr std::array<QRgb, StatusLineCount> LineColours = {0xff209fdf, 0xff99ca53, 0xfff6a625, 0xff6d5fd5, 0xffbf593e};

// A tick step of 1, 2 or 5 times a power of ten that puts about eight ticks across `span`.
double SampleTickInterval(int span)
{
    const double wanted = span / 8.0;
    for (double decade = 1;; decade *= 10)
        for (const double step : {1.0, 2.0, 5.0})
            if (step * decade >= wanted)
                return step * decade;
}

QString LineName(int series)
{
    const std::string_view name = StatusLineNames[series];
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

QFont SmallFont()
{
    QFont font;
    font.setPointSize(7);
    return font;
}

}  // namespace

StepTraces::StepTraces(QChart* chart) : QGraphicsItem(chart)
{
    setZValue(4);  // where Qt Charts puts its series: over the background, shades and grid
    for (auto& line : steps_)
        line.reserve(qsizetype{2} * ChartPointLimit);  // the most corners a line can have
    FitPlotArea(chart->plotArea());
    QObject::connect(chart, &QChart::plotAreaChanged, chart, [this](const QRectF& area) { FitPlotArea(area); });
}

void StepTraces::SetSteps(int series, std::span<const double> values, double floor)
{
    QPolygonF& line = steps_[series];
    line.clear();
    update();
    if (values.empty())
        return;
    double level = floor + values[0];
    line.append({0.0, level});
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double next = floor + values[i];
        if (next == level)
            continue;
        line.append({double(i), level});
        line.append({double(i), next});
        level = next;
    }
    line.append({double(values.size()), level});
}

void StepTraces::SetSampleSpan(int span)
{
    sampleSpan_ = span;
    update();
}

void StepTraces::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setClipRect(boundingRect());
    // Samples to the right, lane units upwards.
    painter->setTransform(QTransform(size_.width() / sampleSpan_, 0, 0, -size_.height() / LaneSpan, 0, size_.height()),
                          true);
    for (int series = 0; series < StatusLineCount; ++series) {
        QPen pen(QColor::fromRgba(LineColours[series]), 1);
        pen.setCosmetic(true);
        painter->setPen(pen);
        painter->drawPolyline(steps_[series]);
    }
}

void StepTraces::FitPlotArea(const QRectF& area)
{
    prepareGeometryChange();
    setPos(area.topLeft());
    size_ = area.size();
}

TChartfx::TChartfx(QWidget* parent)
    : QWidget(parent), chart_(new QChart), view_(new QChartView(chart_, this)), sampleAxis_(new QValueAxis),
      traces_(new StepTraces(chart_))
{
    BuildChart();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    Redraw();
}

void TChartfx::ClearData(std::int16_t what)
{
    if (what != ValuesKind)
        Refuse("ClearData(" + std::to_string(what) + ") is not supported: the chart holds values (1) only");
    sized_ = false;
    pointCount_ = 0;
    ScheduleRedraw();
}

void TChartfx::OpenData(std::int16_t kind, std::int32_t series, std::int32_t points)
{
    if (kind != ValuesKind)
        Refuse("OpenData(" + std::to_string(kind) + ", ...) is not supported: the chart holds values (1) only");
    if (series != StatusLineCount)
        Refuse("Series count " + std::to_string(series) + " is not " + std::to_string(StatusLineCount));
    if (points < 1 || points > ChartPointLimit)
        Refuse("Point count " + std::to_string(points) + " is outside 1.." + std::to_string(ChartPointLimit));
    for (auto& line : values_)
        std::fill_n(line.begin(), points, 0.0);
    pointCount_ = points;
    sized_ = true;
    ScheduleRedraw();
}

void TChartfx::SetThisSerie(std::int16_t series)
{
    if (series < 0 || series >= StatusLineCount)
        Refuse("Series " + std::to_string(series) + " is outside 0.." + std::to_string(StatusLineCount - 1));
    thisSerie_ = series;
}

void TChartfx::SetValue(std::int16_t index, double value)
{
    if (!sized_)
        Refuse("Value put before the chart was sized");
    if (index < 0 || index >= pointCount_)
        Refuse("Point " + std::to_string(index) + " is outside 0.." + std::to_string(pointCount_ - 1));
    values_[thisSerie_][index] = value;
    if (!redrawPending_)
        ScheduleRedraw();
}

const QPolygonF& TChartfx::Steps(int series) const
{
    return traces_->Steps(series);
}

void TChartfx::ScheduleRedraw()
{
    if (redrawPending_)
        return;
    redrawPending_ = true;
    QMetaObject::invokeMethod(this, &TChartfx::Redraw, Qt::QueuedConnection);
}

void TChartfx::Redraw()
{
    redrawPending_ = false;
    const int span = sized_ ? pointCount_ : ChartPointLimit;
    sampleAxis_->setRange(0, span);
    sampleAxis_->setTickInterval(SampleTickInterval(span));
    traces_->SetSampleSpan(span);
    for (int series = 0; series < StatusLineCount; ++series)
        traces_->SetSteps(series, std::span<const double>(values_[series].data(), pointCount_), LaneFloor(series));
    emit Redrawn();
}

// Lanes from top to bottom in series order, each labelled on the left with its line's
// name; the sample index runs along the bottom. Small margins, no legend, no animation:
// the chart is a strip only 160 pixels high.
void TChartfx::BuildChart()
{
    chart_->legend()->hide();
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->setBackgroundRoundness(0);
    chart_->setMargins(QMargins(2, 2, 6, 0));
    chart_->layout()->setContentsMargins(0, 0, 0, 0);
    view_->setFrameShape(QFrame::NoFrame);

    auto* laneAxis = new QCategoryAxis;
    laneAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    laneAxis->setLabelsFont(SmallFont());
    laneAxis->setStartValue(0);
    laneAxis->setRange(0, LaneSpan);
    for (int lane = 0; lane < StatusLineCount; ++lane)  // bottom lane first
        laneAxis->append(LineName(StatusLineCount - 1 - lane), (lane + 1) * LaneHeight);

    sampleAxis_->setLabelFormat("%d");
    sampleAxis_->setLabelsFont(SmallFont());
    sampleAxis_->setTickType(QValueAxis::TicksDynamic);
    sampleAxis_->setTickAnchor(0);
    sampleAxis_->setMinorTickCount(0);

    chart_->addAxis(laneAxis, Qt::AlignLeft);
    chart_->addAxis(sampleAxis_, Qt::AlignBottom);
}

void TChartfx::Refuse(const std::string& text)
{
    throw EChartError(text);
}
