// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Draws the first samples of the last run on the chart: five 0/1 series of P points.

#include <cstdint>

#include "sampling/DChartfx.h"

// Makes 2 + 5 x (1 + pointCount) calls on `chart`, series by series and in index order;
// point i of series s is bit s + 3 of SampleBuffer[i], as 0.0 or 1.0. A call the chart
// refuses raises, and nothing here catches it.
void ChartUpdate(DChartfx& chart, std::uint16_t pointCount);
