// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChartUpdate.h"

#include "sampling/SampleBuffer.h"

// Unpacks the sample bytes into one 0/1 series per status line. The chart is cleared and sized
// first, and each series selected before its points, because SetValue names only the point.
void ChartUpdate(DChartfx& chart, std::uint16_t pointCount)
{
    chart.ClearData(1);
    chart.OpenData(1, StatusLineCount, pointCount);
    for (int series = 0; series < StatusLineCount; ++series) {
        chart.SetThisSerie(static_cast<std::int16_t>(series));
        const int bit = ChartSeriesBit(series);
        for (std::uint16_t i = 0; i < pointCount; ++i)
            chart.SetValue(static_cast<std::int16_t>(i), (SampleBuffer[i] >> bit) & 1 ? 1.0 : 0.0);
    }
}
