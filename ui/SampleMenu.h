// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart's context menu: the last completed run's samples and their times, shown in a
// timing window beside the main window (one at a time, following each completed run), saved
// in any of the capture formats, or opened in PulseView. It opens on the right button, the
// Menu key and Shift+F10 (the chart's context-menu policy). Its entries are made once and
// are off before the first run and while a run is active.
//
// The formats, their writers and their file rules are the capture's own (output/); only the
// choice of name and format and the Polish texts live here.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTime>

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/CaptureOutput.h"
#include "sampling/CaptureStatistics.h"
#include "sampling/SampleBuffer.h"

class QAction;
class QMenu;
class QSocketNotifier;
class QWidget;
class TEarlyEndWatch;
class TSampleTimes;
class TTimingDialog;

// The run whose samples the menu offers: its parameters, its statistics and its rate.
struct TCompletedRun {
    TRunParams Params;
    TCaptureStatistics Statistics;
    std::uint64_t SampleRateHz = 0;
    QTime CompletedAt;  // the wall clock's time when it completed
};

// The format a save writes for `path` when `picked` is the dialog's selected filter: the one
// the name's extension implies, but `picked` when the name has no known extension or the
// same one (vcd-timed for a .vcd name).
TOutputFormat SavedFormat(const std::string& path, TOutputFormat picked);

class TSampleMenu : public QObject {
public:
    // `times` is the window's times buffer, which the runs fill.
    TSampleMenu(QWidget& chart, const TSampleTimes& times);
    ~TSampleMenu() override;

    QMenu* Menu() const { return menu_; }
    QAction* TimingAction;     // "Czasy próbek…"
    QAction* SaveAction;       // "Zapisz próbki jako…"
    QAction* PulseViewAction;  // "Otwórz w PulseView"

    // A run started: every entry goes off until it completes.
    void RunStarted();
    // The run with `params` completed; its samples are in SampleBuffer and the times buffer.
    void RunCompleted(const TRunParams& params);
    // The run the menu offers, once one completed.
    const std::optional<TCompletedRun>& LastRun() const { return lastRun_; }

    // Writes the last run to `path` in `format`, as the capture writes it. Raises
    // TOutputError with a Polish text naming the file and the system's reason.
    void Save(const std::string& path, TOutputFormat format) const;
    // Save as the dialog asks it: also refuses a format whose whole-Hz rate is too far off
    // the run's measured rate (InexactRate), naming the timed VCD, which holds any period.
    void SaveAsked(const std::string& path, TOutputFormat format) const;

private:
    void UpdateEntries(bool running);
    void ShowTimes();
    void AskAndSave();
    void OpenInPulseView();
    void WatchPulseView(std::unique_ptr<TEarlyEndWatch> watch, const std::string& path);
    std::string PulseViewFile() const;
    TCaptureView CaptureOf(TOutputFormat format) const;

    QWidget& chart_;
    const TSampleTimes& times_;
    QMenu* menu_;
    QString pulseView_;  // the program's path; empty when it is not installed
    std::optional<TCompletedRun> lastRun_;
    std::string pulseViewFolder_;  // made at the first opening, removed with the menu
    // Each opening in PulseView while its first seconds are watched.
    struct TPulseViewWatch {
        std::unique_ptr<TEarlyEndWatch> Watch;
        QSocketNotifier* Ended;  // on the watch's descriptor; the menu's child
    };
    std::list<TPulseViewWatch> pulseViewWatches_;
    QPointer<TTimingDialog> timing_;        // the timing window while it is open
    mutable std::vector<TSample> samples_;  // the buffer's bytes as the writers take samples
};
