// SPDX-License-Identifier: GPL-3.0-or-later
#include "u1.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <exception>
#include <memory>

#include "dump/BufferDump.h"
#include "portio/LibrarySearch.h"
#include "sampling/ChartUpdate.h"
#include "sampling/DelayProcs2.h"
#include "sampling/ResidentMemory.h"
#include "ui/FormLook.h"
#include "ui/SampleMenu.h"
#include "widgets/TApplication.h"
#include "widgets/TChartfx.h"
#include "widgets/TSpinEdit.h"
#include "widgets/TSwTrayIcon.h"

TForm1* Form1 = nullptr;

namespace {

// Gives a control its designed name and place in its parent.
template <class TControl>
TControl* Placed(TControl* control, const char* name, QRect place)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(place);
    return control;
}

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

template <class TIndicatorButton>
TIndicatorButton* WithIndicatorStyle(TIndicatorButton* button)
{
    button->setStyle(IndicatorStyle());
    return button;
}

}  // namespace

TForm1::TForm1()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(FormCaption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    FixWindowSize(*this, FormClientWidth, FormClientHeight);
    setFont(FormFont());
    QApplication::setWindowIcon(MainIcon());  // before the tray icon, which shows it

    CreateControls();
    CreatePictures();
    ConnectHandlers();
    if constexpr (FullBuild)
        SwTrayIcon1 = new TSwTrayIcon(this);

    Application->InstallRequestDispatcher(this);
    FormCreate();
}

TForm1::~TForm1()
{
    AbandonRun();
    Application->RemoveRequestDispatcher();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!testAttribute(Qt::WA_Moved))  // it opens in the middle of the screen, and stays where it is put
        CentreOnScreen(*this);
}

// Each control is created above those before it; the panel and the group box paint their
// background, hiding what lies under them.
void TForm1::CreateControls()
{
    Chartfx1 = Placed(new TChartfx(this), "Chartfx1", {8, 1, 609, 160});

    StaticText4 =
        Placed(new QLabel(Text("Wykres wartości bitów (po kolei w głąb: /ERROR, ONLINE, PAPEROUT, ACK, BUSY)"), this),
               "StaticText4", {104, 168, 425, 17});
    StaticText4->setAlignment(Qt::AlignCenter);

    Panel1 = Placed(new QFrame(this), "Panel1", {104, 192, 425, 169});
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setAutoFillBackground(true);
    Button4 = Placed(new QPushButton(Text("Próbkuj natychmiast"), Panel1), "Button4", {152, 64, 113, 41});
    CheckBox1 = Placed(WithIndicatorStyle(new QCheckBox(Text("poziomem 1"), Panel1)), "CheckBox1", {224, 136, 81, 17});
    if constexpr (FullBuild)
        CheckBox2 = Placed(WithIndicatorStyle(new QCheckBox(Text("czas jest krytyczny"), Panel1)), "CheckBox2",
                           {280, 64, 129, 17});

    StaticText1 = Placed(new QLabel(Text("Odstępy czasowe [us]"), this), "StaticText1", {120, 200, 108, 17});
    SpinEdit1 = Placed(new TSpinEdit(0, MaxInterval, 0, this), "SpinEdit1", {120, 224, 121, 22});
    StaticText2 = Placed(new QLabel(Text("Ilość próbek (1...65535)"), this), "StaticText2", {256, 200, 116, 17});
    SpinEdit2 = Placed(new TSpinEdit(1, MaxSampleCount, StartSampleCount, this), "SpinEdit2", {256, 224, 113, 22});
    StaticText3 = Placed(new QLabel(Text("Bit wyzwalający (3...7)"), this), "StaticText3", {256, 304, 113, 17});
    StaticText3->setAlignment(Qt::AlignCenter);
    SpinEdit3 =
        Placed(new TSpinEdit(FirstStatusBit, LastStatusBit, FirstStatusBit, this), "SpinEdit3", {264, 320, 41, 22});

    Button1 = Placed(new QPushButton(Text("Czekaj na wyzwolenie"), this), "Button1", {120, 256, 121, 41});
    Button2 = Placed(new QPushButton(Text("Oczekiwanie: stop"), this), "Button2", {120, 312, 121, 33});
    SetButtonEnabled(TRunButton::Stop, false);
    Button3 = Placed(new QPushButton(Text("Zrzuć bufor do pliku"), this), "Button3", {384, 216, 129, 33});

    GroupBox1 = Placed(new QGroupBox(Text("Port LPT"), this), "GroupBox1", {416, FullBuild ? 272 : 264, 65, 73});
    GroupBox1->setAutoFillBackground(true);
    RadioButton1 =
        Placed(WithIndicatorStyle(new QRadioButton(Text("0x378"), GroupBox1)), "RadioButton1", {8, 16, 49, 17});
    RadioButton2 =
        Placed(WithIndicatorStyle(new QRadioButton(Text("0x278"), GroupBox1)), "RadioButton2", {8, 32, 49, 17});
    RadioButton3 =
        Placed(WithIndicatorStyle(new QRadioButton(Text("0x3BC"), GroupBox1)), "RadioButton3", {8, 48, 49, 17});
    RadioButton2->setChecked(true);  // as PortBase starts
}

// The pictures lie under every other control: the panel hides the right of Image1 and the
// left of Image2, and Image2 runs past the window's right edge.
void TForm1::CreatePictures()
{
    Image1 = Placed(new QLabel(this), "Image1", {0, 224, 137, 105});
    Image2 = Placed(new QLabel(this), "Image2", {472, 224, 153, 105});
    for (auto [image, picture] : {std::pair{Image1, WiringPicture}, std::pair{Image2, TracesPicture}}) {
        image->setPixmap(RenderPicture(picture, image->size(), devicePixelRatioF()));
        image->lower();
    }
}

void TForm1::ConnectHandlers()
{
    connect(Button1, &QPushButton::clicked, this, Handler([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Handler([this] { Button2Click(); }));
    connect(Button3, &QPushButton::clicked, this, Handler([this] { Button3Click(); }));
    connect(Button4, &QPushButton::clicked, this, Handler([this] { Button4Click(); }));
    connect(RadioButton1, &QRadioButton::clicked, this, Handler([this] { RadioButton1Click(); }));
    connect(RadioButton2, &QRadioButton::clicked, this, Handler([this] { RadioButton2Click(); }));
    connect(RadioButton3, &QRadioButton::clicked, this, Handler([this] { RadioButton3Click(); }));
}

void TForm1::FormCreate()
{
    ReadTimerFrequency();
    // Faulted in now, and locked where the process may, rather than page by page inside
    // the first run's sampling loop.
    MakeResident(SampleBuffer, SampleBufferSize);
    SampleTimes = std::make_unique<TSampleTimes>(MaxSampleCount, 0, TimerFrequency);
    SampleMenu1 = new TSampleMenu(*Chartfx1, *SampleTimes);
    DLPortIO.DriverPath = ExecutableDirectory();
    DLPortIO.OpenDriver();
    if (!DLPortIO.ActiveHW()) {
        Application->ShowErrorDialog(QString::fromUtf8(DriverMissingMessage));
        Halt(1);
    }
}

void TForm1::Button1Click()
{
    SetButtonEnabled(TRunButton::Wait, false);
    SetButtonEnabled(TRunButton::Immediate, false);
    SetButtonEnabled(TRunButton::Dump, false);
    StartRun(CheckBox1->isChecked() ? rmWaitHigh : rmWaitLow);
}

void TForm1::Button2Click()
{
    if (SamplerThread)
        SamplerThread->StopRequested = true;
}

void TForm1::Button3Click()
{
    DumpBuffer();
}

void TForm1::Button4Click()
{
    SetButtonEnabled(TRunButton::Immediate, false);
    SetButtonEnabled(TRunButton::Wait, false);
    SetButtonEnabled(TRunButton::Dump, false);
    StartRun(rmImmediate);
}

void TForm1::RadioButton1Click()
{
    PortBase = LptBase378;
}

void TForm1::RadioButton2Click()
{
    PortBase = LptBase278;
}

void TForm1::RadioButton3Click()
{
    PortBase = LptBase3BC;
}

void TForm1::StartRun(TRunMode mode)
{
    TRunRequests& requests = *this;
    runParams_ = RunParams();
    SamplerThread = std::make_unique<TThreadMy>(runParams_, DLPortIO.ReadPortUchar(), requests, SampleTimes.get());
    SamplerThread->SetPriority(RunPriority());
    SamplerThread->Mode = mode;
    try {
        SamplerThread->Resume();
    } catch (...) {
        // No thread, no run: the window is left as before the click, and the handler box
        // shows why.
        SamplerThread.reset();
        RestoreButtons(*this, mode);
        throw;
    }
    // The run's end comes through the window's queue, after this.
    SampleMenu1->RunStarted();
}

namespace {

// A click moves the focus first, which brings the field into range; a button pressed
// without that focus change (click() from the keyboard, a window manager that delivers
// the click before activating the window) must not hand a run a sample count that wraps
// or a trigger bit that shifts out of the byte, so the value is held to the range here too.
std::int32_t ValueInRange(const TSpinEdit& field)
{
    return std::clamp(field.Value(), field.MinValue(), field.MaxValue());
}

}  // namespace

TRunParams TForm1::RunParams() const
{
    return {ValueInRange(*SpinEdit1), static_cast<std::uint16_t>(ValueInRange(*SpinEdit2)), ValueInRange(*SpinEdit3),
            PortBase};
}

int TForm1::RunPriority() const
{
    if constexpr (FullBuild)
        return CheckBox2->isChecked() ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_HIGHEST;
    else
        return THREAD_PRIORITY_HIGHEST;
}

void TForm1::AbandonRun()
{
    if (!SamplerThread)
        return;
    SamplerThread->Abandon();
    SamplerThread->WaitFor();  // an abandoned run ends within one sample
    // An error that ended the worker is shown here: the message loop that would have
    // shown it is over.
    if (const std::exception_ptr error = SamplerThread->FatalException())
        Application->ShowLastResort(error);
    SamplerThread.reset();
}

void TForm1::SetButtonEnabled(TRunButton button, bool enabled)
{
    ButtonOf(button)->setEnabled(enabled);
}

void TForm1::ChartUpdate(std::uint16_t pointCount)
{
    ::ChartUpdate(*Chartfx1, pointCount);
    SampleMenu1->RunCompleted(runParams_);  // a run asks for its chart once, when it completes
}

QPushButton* TForm1::ButtonOf(TRunButton button) const
{
    switch (button) {
        case TRunButton::Wait:
            return Button1;
        case TRunButton::Stop:
            return Button2;
        case TRunButton::Dump:
            return Button3;
        case TRunButton::Immediate:
            return Button4;
    }
    return nullptr;
}
