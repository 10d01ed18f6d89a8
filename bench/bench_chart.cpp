// SPDX-License-Identifier: GPL-3.0-or-later
// The chart: one whole update of 5 x 999 points drawn on the chart control, offscreen, up
// to its paint on screen, and the cost of one put. Each is reported beside its floor: the
// same calls on a chart that only stores the values.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChartView>

#include <array>

#include "sampling/ChartUpdate.h"
#include "sampling/SampleBuffer.h"
#include "widgets/TChartfx.h"

namespace {

// A chart that stores each value and checks nothing: what any put must cost at least.
class StoringChart : public DChartfx {
public:
    void ClearData(std::int16_t) override {}
    void OpenData(std::int16_t, std::int32_t, std::int32_t) override {}
    void SetThisSerie(std::int16_t series) override { thisSerie_ = series; }
    void SetValue(std::int16_t index, double value) override { values_[thisSerie_][index] = value; }

private:
    std::array<std::array<double, ChartPointLimit>, StatusLineCount> values_{};
    int thisSerie_ = 0;
};

// A chart reached only through its interface, as the update reaches it.
DChartfx& Opaque(DChartfx& chart)
{
    DChartfx* pointer = &chart;
    benchmark::DoNotOptimize(pointer);
    return *pointer;
}

// Samples in which every line changes at every sample: the most a line can draw.
void LoadToggling()
{
    for (int i = 0; i < ChartPointLimit; ++i)
        SampleBuffer[i] = i & 1 ? 0xFF : 0x00;
}

// Samples that count up in bits 3 to 7: line s changes every 2^s samples, as a clock and
// slower lines divided from it would.
void LoadCounting()
{
    for (int i = 0; i < ChartPointLimit; ++i)
        SampleBuffer[i] = static_cast<std::uint8_t>(i << 3);
}

// Counts the paints of the surface the chart is drawn on.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The chart as the window holds it: shown, 609 x 160. Made in main, after the application.
TChartfx* ShownChart = nullptr;
PaintCounter* ChartPaints = nullptr;

void BM_UpdateFloor(benchmark::State& state)
{
    LoadToggling();
    StoringChart chart;
    for (auto _ : state)
        ChartUpdate(Opaque(chart), ChartPointLimit);
}

// ChartUpdate, then the event loop until the chart's one redraw has run and the chart
// has been painted on screen.
void RunUpdates(benchmark::State& state)
{
    TChartfx& chart = *ShownChart;
    for (auto _ : state) {
        const int paints = ChartPaints->paints;
        ChartUpdate(chart, ChartPointLimit);
        while (chart.RedrawPending() || ChartPaints->paints == paints)
            QCoreApplication::processEvents();
    }
}

void BM_UpdateAndRedraw_Toggling(benchmark::State& state)
{
    LoadToggling();
    RunUpdates(state);
}

void BM_UpdateAndRedraw_Counting(benchmark::State& state)
{
    LoadCounting();
    RunUpdates(state);
}

void RunPuts(benchmark::State& state, DChartfx& chart)
{
    chart.OpenData(1, StatusLineCount, ChartPointLimit);
    chart.SetThisSerie(2);
    for (auto _ : state)
        for (std::int16_t i = 0; i < ChartPointLimit; ++i)
            chart.SetValue(i, i & 1 ? 1.0 : 0.0);
    state.counters["per_put"] =
        benchmark::Counter(ChartPointLimit, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PutFloor(benchmark::State& state)
{
    StoringChart chart;
    RunPuts(state, Opaque(chart));
}

void BM_Put(benchmark::State& state)
{
    RunPuts(state, Opaque(*ShownChart));
    QCoreApplication::processEvents();  // lets the redraw the puts scheduled run
}

BENCHMARK(BM_UpdateFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateAndRedraw_Toggling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateAndRedraw_Counting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutFloor);
BENCHMARK(BM_Put);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TChartfx chart;
    chart.resize(609, 160);
    chart.show();
    PaintCounter paints;
    chart.findChild<QChartView*>()->viewport()->installEventFilter(&paints);
    QCoreApplication::processEvents();
    ShownChart = &chart;
    ChartPaints = &paints;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
