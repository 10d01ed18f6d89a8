// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart control's interface as the chart update uses it: four calls, results ignored.

#include <cstdint>

class DChartfx {
public:
    virtual ~DChartfx() = default;

    // Discards what the chart held (called with 1).
    virtual void ClearData(std::int16_t what) = 0;
    // Sizes the data to `series` series of `points` points each (called with 1, 5, P).
    virtual void OpenData(std::int16_t kind, std::int32_t series, std::int32_t points) = 0;
    // Selects the series the following puts write to.
    virtual void SetThisSerie(std::int16_t series) = 0;
    // Stores one value at point `index` of the selected series.
    virtual void SetValue(std::int16_t index, double value) = 0;
};
