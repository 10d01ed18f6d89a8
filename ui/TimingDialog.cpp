// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimingDialog.h"

#include <QChart>
#include <QChartView>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QLogValueAxis>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "sampling/SampleTimes.h"

std::vector<double> SamplePeriodsNs(const TSampleTimes& times, std::size_t taken)
{
    std::vector<double> periods;
    periods.reserve(taken > 0 ? taken - 1 : 0);
    std::uint64_t previous = 0;
    times.ForEachNanoseconds(taken, [&](std::size_t i, std::uint64_t ns) {
        if (i > 0)
            periods.push_back(static_cast<double>(ns - previous));
        previous = ns;
    });
    return periods;
}

QString PolishDuration(double ns)
{
    const TScaledDuration duration = ScaledDuration(ns);
    return QLocale(QLocale::Polish).toString(duration.Value, 'f', duration.Decimals) + QChar(' ') +
           QString::fromUtf8(duration.Unit);
}

TDecadeRange DecadeRange(double lowest, double highest)
{
    int low = static_cast<int>(std::floor(std::log10(lowest)));
    int high = static_cast<int>(std::ceil(std::log10(highest)));
    if (high == low)  // a power of ten exactly
        ++high;
    const int missing = MinPlottedDecades - (high - low);
    if (missing > 0) {  // the data about the middle
        low -= (missing + 1) / 2;
        high += missing / 2;
    }
    return {low, high};
}

TIndexTicks IndexTicks(std::size_t count)
{
    // The first round step (1, 2 or 5 times a power of ten) that reaches the count in ten.
    for (std::size_t decade = 1;; decade *= 10)
        for (const std::size_t factor : {1, 2, 5})
            if (const std::size_t step = factor * decade; count <= 10 * step)
                return {step, std::max<std::size_t>(1, (count + step - 1) / step) * step};
}

namespace {

// "próbka", "próbki" or "próbek", as Polish counts them.
QString SamplesWord(std::size_t n)
{
    if (n == 1)
        return QString::fromUtf8("próbka");
    const std::size_t last = n % 10, lastTwo = n % 100;
    return QString::fromUtf8(last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14) ? "próbki" : "próbek");
}

QString FiguresText(const TCaptureStatistics& statistics, std::int32_t interval)
{
    const QLocale polish(QLocale::Polish);
    QString text = QString::fromUtf8("Próbek: %1").arg(statistics.Taken);
    if (statistics.Taken < 2)
        return text + QString::fromUtf8("\nJedna próbka: okresu nie zmierzono.");
    text += QString::fromUtf8("\nCzas trwania: %1").arg(PolishDuration(static_cast<double>(statistics.DurationNs)));
    text += QString::fromUtf8("\nŚredni okres: %1").arg(PolishDuration(statistics.MeanPeriodNs()));
    text += QString::fromUtf8("\nZmierzona częstotliwość: %1 Hz")
                .arg(polish.toString(MeasuredRateHz(statistics, interval), 'f', 1));
    text += QString::fromUtf8("\nNajdłuższa przerwa: %1, przed próbką %2")
                .arg(PolishDuration(static_cast<double>(statistics.LargestGapNs)))
                .arg(statistics.LargestGapBefore);
    return text;
}

constexpr double NsPerUs = 1000;

QChartView* PeriodPlot(const std::vector<double>& periods, QWidget* parent)
{
    auto* series = new QLineSeries;
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(periods.size()));
    for (std::size_t i = 0; i < periods.size(); ++i)  // a log axis takes no zero: 1 ns at least
        points.append({static_cast<double>(i + 1), std::max(periods[i], 1.0) / NsPerUs});
    series->replace(points);

    auto* chart = new QChart;
    chart->legend()->hide();
    // The labels in the Polish form the figures above use ("0,01", "1 000").
    chart->setLocale(QLocale(QLocale::Polish));
    chart->setLocalizeNumbers(true);
    chart->addSeries(series);

    const TIndexTicks ticks = IndexTicks(periods.size());
    auto* index = new QValueAxis;
    index->setTitleText(QString::fromUtf8("numer próbki"));
    index->setLabelFormat(QStringLiteral("%.0f"));  // localised labels need a precision
    index->setRange(0, static_cast<double>(ticks.Last));
    index->setTickType(QValueAxis::TicksDynamic);
    index->setTickAnchor(0);
    index->setTickInterval(static_cast<double>(ticks.Step));
    index->setMinorTickCount(0);

    const auto [low, high] = std::minmax_element(periods.begin(), periods.end());
    const TDecadeRange decades = DecadeRange(std::max(*low, 1.0) / NsPerUs, std::max(*high, 1.0) / NsPerUs);
    auto* period = new QLogValueAxis;
    period->setTitleText(QString::fromUtf8("okres [µs]"));
    period->setLabelFormat(QStringLiteral("%.6g"));
    period->setBase(10);
    period->setRange(std::pow(10.0, decades.Low), std::pow(10.0, decades.High));
    period->setMinorTickCount(8);  // 2…9 within each decade
    chart->addAxis(index, Qt::AlignBottom);
    chart->addAxis(period, Qt::AlignLeft);
    series->attachAxis(index);
    series->attachAxis(period);

    auto* view = new QChartView(chart, parent);
    view->setObjectName(QStringLiteral("PeriodPlot"));
    view->setMinimumSize(520, 280);
    return view;
}

}  // namespace

TTimingDialog::TTimingDialog(const TCaptureStatistics& statistics, std::int32_t interval, const TSampleTimes& times,
                             QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TimingDialog"));
    setWindowTitle(QString::fromUtf8("Czasy próbek: %1 %2").arg(statistics.Taken).arg(SamplesWord(statistics.Taken)));
    auto* layout = new QVBoxLayout(this);
    Figures = new QLabel(FiguresText(statistics, interval), this);
    Figures->setObjectName(QStringLiteral("Figures"));
    Figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Figures);
    Warning = new QLabel(this);
    Warning->setObjectName(QStringLiteral("Warning"));
    Warning->setWordWrap(true);
    if (HasLongGap(statistics))
        Warning->setText(QString::fromUtf8("Uwaga: przerwa %1 przekroczyła dwukrotność średniego okresu; "
                                           "próbkowanie zostało w tym miejscu wstrzymane.")
                             .arg(PolishDuration(static_cast<double>(statistics.LargestGapNs))));
    Warning->setVisible(HasLongGap(statistics));
    layout->addWidget(Warning);
    if (statistics.Taken >= MinPlottedSamples) {
        Plot = PeriodPlot(SamplePeriodsNs(times, statistics.Taken), this);
        layout->addWidget(Plot);
    } else {
        const QString note = QString::fromUtf8("Wykres okresów potrzebuje co najmniej %1 próbek.");
        PlotNote = new QLabel(note.arg(MinPlottedSamples), this);
        PlotNote->setObjectName(QStringLiteral("PlotNote"));
        layout->addWidget(PlotNote);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QString::fromUtf8("Zamknij"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
