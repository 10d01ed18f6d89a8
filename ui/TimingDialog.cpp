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
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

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

QChartView* PeriodPlot(const std::vector<double>& periods, QWidget* parent)
{
    auto* series = new QLineSeries;
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(periods.size()));
    for (std::size_t i = 0; i < periods.size(); ++i)  // a log axis takes no zero
        points.append({static_cast<double>(i + 1), std::max(periods[i], 1.0)});
    series->replace(points);

    auto* chart = new QChart;
    chart->legend()->hide();
    chart->addSeries(series);
    auto* index = new QValueAxis;
    index->setTitleText(QString::fromUtf8("numer próbki"));
    index->setLabelFormat(QStringLiteral("%d"));
    index->setRange(0, std::max<double>(1, static_cast<double>(periods.size())));
    auto* period = new QLogValueAxis;
    period->setTitleText(QString::fromUtf8("okres [ns]"));
    period->setLabelFormat(QStringLiteral("%g"));
    period->setBase(10);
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
    layout->addWidget(PeriodPlot(SamplePeriodsNs(times, statistics.Taken), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QString::fromUtf8("Zamknij"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
