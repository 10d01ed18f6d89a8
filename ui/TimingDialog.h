// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Czasy próbek": what the last run's sample times say, in Polish: the count, the duration,
// the mean period and the measured rate, the largest gap and where it fell, the warning of
// a long gap, and each sample's period against its index on a logarithmic axis, where the
// stalls stand out.

#include <QDialog>

#include <vector>

#include "sampling/CaptureStatistics.h"

class QLabel;
class TSampleTimes;

// Each sample's period, the time since the sample before, in ns; sample 0 has none, so the
// list starts with sample 1's.
std::vector<double> SamplePeriodsNs(const TSampleTimes& times, std::size_t taken);

// Titled with the count: "Czasy próbek: 500 próbek".
class TTimingDialog : public QDialog {
public:
    TTimingDialog(const TCaptureStatistics& statistics, std::int32_t interval, const TSampleTimes& times,
                  QWidget* parent);

    QLabel* Figures;  // the figures' lines
    QLabel* Warning;  // the long gap's warning; hidden when there is none
};

// "12,345 ms": a duration in Polish notation.
QString PolishDuration(double ns);
