// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Czasy próbek": what the last run's sample times say, in Polish: the count, the duration,
// the mean period and the measured rate, the largest gap and where it fell, the warning of
// a long gap, and each sample's period against its index on a logarithmic axis, where the
// stalls stand out. The period axis is in µs over whole decades, at least two, labelled in
// the Polish number form; the index axis has whole-number ticks at round values. Below 3
// samples (fewer than 2 periods) a line of text stands in place of the plot.

#include <QDialog>

#include <cstddef>
#include <vector>

#include "sampling/CaptureStatistics.h"

class QChartView;
class QLabel;
class TSampleTimes;

inline constexpr std::size_t MinPlottedSamples = 3;
inline constexpr int MinPlottedDecades = 2;

// The period axis's range as powers of ten (10^Low … 10^High µs): the decades that hold
// `lowest` … `highest` (µs, above zero), widened to MinPlottedDecades about the data.
struct TDecadeRange {
    int Low = 0;
    int High = 0;
};
TDecadeRange DecadeRange(double lowest, double highest);

// The index axis for `count` periods: a step of 1, 2 or 5 times a power of ten, at most ten
// of them, and the axis's end, the first multiple of the step at or above the count.
struct TIndexTicks {
    std::size_t Step = 1;
    std::size_t Last = 1;
};
TIndexTicks IndexTicks(std::size_t count);

// Each sample's period, the time since the sample before, in ns; sample 0 has none, so the
// list starts with sample 1's.
std::vector<double> SamplePeriodsNs(const TSampleTimes& times, std::size_t taken);

// Titled with the count: "Czasy próbek: 500 próbek".
class TTimingDialog : public QDialog {
public:
    TTimingDialog(const TCaptureStatistics& statistics, std::int32_t interval, const TSampleTimes& times,
                  QWidget* parent);

    QLabel* Figures;             // the figures' lines
    QLabel* Warning;             // the long gap's warning; hidden when there is none
    QChartView* Plot = nullptr;  // the periods' plot, from MinPlottedSamples on
    QLabel* PlotNote = nullptr;  // in its place below that
};

// "12,345 ms": a duration in Polish notation.
QString PolishDuration(double ns);
