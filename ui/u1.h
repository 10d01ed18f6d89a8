// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window, Form1: the chart, the three fields of a run's parameters, the trigger
// level, the port, the priority (full build) and the four buttons that start a run, stop
// its wait and dump the buffer.
//
// Building it creates its designed controls (the chart and, in the full build, the tray
// icon among them) and then runs FormCreate, which reads the counter frequency and opens
// the port library from the executable's own directory; without port access the program
// stops there, before the window is ever shown. Destroying it abandons a run still
// active, and only once that run's worker has stopped does the port component close the port.
//
// The buttons follow one cycle, and only SetButtonEnabled changes them, at the handlers'
// and the runs' requests:
//
//   state                           Button1  Button4  Button3  Button2
//   idle (at start, after a run)    on       on       on       off
//   a run started                   off      off      off      off
//   waiting for the trigger         off      off      off      on
//
// A run's parameters are read from the fields on the window's thread at the click; a click
// moves the keyboard focus first, which brings the field left into its range.
//
// Each run also keeps its samples' times in SampleTimes, which the worker writes until its
// chart request; the chart's context menu (SampleMenu1) then offers that run's timing, its
// samples in every capture format and PulseView, and is off while the next run is active.

#include <QWidget>

#include <cstdint>
#include <memory>

#include "portio/DriverMissing.h"
#include "portio/TDLPortIO.h"
#include "sampling/SampleBuffer.h"
#include "sampling/SampleTimes.h"
#include "sampling/TThreadMy.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TChartfx;
class TSampleMenu;
class TSpinEdit;
class TSwTrayIcon;

// VANTREL_FULL_BUILD is 1 for vantrel (v3.15) and 0 for vantrel31 (v3.1).
inline constexpr bool FullBuild = VANTREL_FULL_BUILD != 0;

inline constexpr char ApplicationTitle[] = "Vantrel <Kelmora>";
inline constexpr char FullBuildCaption[] = "Vantrel v3.15   by <Kelmora>";
inline constexpr char ReducedBuildCaption[] = "Vantrel v3.1   by <Kelmora>";
inline constexpr const char* FormCaption = FullBuild ? FullBuildCaption : ReducedBuildCaption;

inline constexpr int FormClientWidth = 620;
inline constexpr int FormClientHeight = 372;

class TForm1 : public QWidget, private TRunRequests {
public:
    TForm1();
    ~TForm1() override;

    // The designed controls, each also named by its objectName. CheckBox2 and SwTrayIcon1
    // exist in the full build only and are null in the reduced one.
    TChartfx* Chartfx1;
    QLabel* StaticText4;
    QFrame* Panel1;
    QLabel* StaticText1;
    TSpinEdit* SpinEdit1;  // interval in microseconds
    QLabel* StaticText2;
    TSpinEdit* SpinEdit2;  // sample count N
    QLabel* StaticText3;
    TSpinEdit* SpinEdit3;            // trigger bit
    QPushButton* Button1;            // wait for the trigger
    QPushButton* Button2;            // stop waiting
    QPushButton* Button3;            // dump the buffer
    QPushButton* Button4;            // sample at once
    QCheckBox* CheckBox1;            // trigger on level 1
    QCheckBox* CheckBox2 = nullptr;  // time-critical priority
    QGroupBox* GroupBox1;
    QRadioButton* RadioButton1;  // 0x378
    QRadioButton* RadioButton2;  // 0x278
    QRadioButton* RadioButton3;  // 0x3BC
    QLabel* Image1;              // the port's wiring
    QLabel* Image2;              // decorative traces
    TDLPortIO DLPortIO;
    TSwTrayIcon* SwTrayIcon1 = nullptr;
    // The chart's context menu, on the last completed run.
    TSampleMenu* SampleMenu1 = nullptr;
    // Each sample's time in the last run, beside SampleBuffer; made resident with it.
    std::unique_ptr<TSampleTimes> SampleTimes;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void CreatePictures();
    void ConnectHandlers();
    void FormCreate();

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();

    void StartRun(TRunMode mode);
    TRunParams RunParams() const;
    int RunPriority() const;
    void AbandonRun();

    // The run's requests, also used by the handlers.
    void SetButtonEnabled(TRunButton button, bool enabled) override;
    void ChartUpdate(std::uint16_t pointCount) override;
    QPushButton* ButtonOf(TRunButton button) const;

    TRunParams runParams_;  // of the run started last
};

extern TForm1* Form1;
