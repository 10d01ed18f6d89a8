// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleMenu.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "output/OutputError.h"
#include "output/PrivateFolder.h"
#include "sampling/SampleTimes.h"
#include "ui/TimingDialog.h"
#include "widgets/TApplication.h"

namespace {

namespace fs = std::filesystem;

struct TFormatFilter {
    TOutputFormat Format;
    const char* Filter;
    const char* Suffix;
};

// One filter per format, in the dialog's order.
constexpr std::array<TFormatFilter, 5> FormatFilters = {{
    {TOutputFormat::Sr, "Sesja sigrok (*.sr)", "sr"},
    {TOutputFormat::VcdTimed, "VCD ze zmierzonymi czasami (*.vcd)", "vcd"},
    {TOutputFormat::Vcd, "VCD przy zmierzonej częstotliwości (*.vcd)", "vcd"},
    {TOutputFormat::Csv, "CSV (*.csv)", "csv"},
    {TOutputFormat::Dump, "Zrzut bufora (*.txt)", "txt"},
}};

const TFormatFilter& FilterNamed(const QString& filter)
{
    for (const TFormatFilter& f : FormatFilters)
        if (filter == QString::fromUtf8(f.Filter))
            return f;
    return FormatFilters[0];
}

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Qt's menu takes a press at its own top-left corner for one on another screen, where X11
// reports no position, and closes. Opened by the right button, the menu stands with that
// corner under the pointer, so a second click there, or the double click Qt makes of a
// second press within its interval, would close at once the menu the first click opened.
// Such a press means nothing on the menu (no entry lies under its corner) and is kept from it.
class TCornerPressFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            const auto* press = static_cast<const QMouseEvent*>(event);
            const auto* menu = static_cast<const QWidget*>(watched);
            if (press->globalPosition().toPoint() == menu->mapToGlobal(QPoint(0, 0)))
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Places `window`, about to show, beside `main`: right of it, else left of it where the
// screen has the room; where neither side has it, at the edge of the side with more room,
// covering as little of the main window as it can.
void PlaceBeside(QWidget& window, const QWidget& main)
{
    const QRect screen = main.screen()->availableGeometry();
    const QRect beside = main.frameGeometry();
    const int width = window.sizeHint().width();
    const int lowestTop = std::max(screen.top(), screen.bottom() - window.sizeHint().height());
    const int top = std::clamp(beside.top(), screen.top(), lowestTop);
    const int roomRight = screen.right() - beside.right();
    const int roomLeft = beside.left() - screen.left();
    if (roomRight >= width)
        window.move(beside.right() + 1, top);
    else if (roomLeft >= width)
        window.move(beside.left() - width, top);
    else if (roomRight >= roomLeft)
        window.move(screen.right() + 1 - width, top);
    else
        window.move(screen.left(), top);
}

}  // namespace

TOutputFormat SavedFormat(const std::string& path, TOutputFormat picked)
{
    const std::optional<TOutputFormat> named = OutputFormatOfFile(path);
    if (!named)
        return picked;
    const bool sameExtension = *named == picked || (*named == TOutputFormat::Vcd && picked == TOutputFormat::VcdTimed);
    return sameExtension ? picked : *named;
}

TSampleMenu::TSampleMenu(QWidget& chart, const TSampleTimes& times)
    : QObject(&chart), chart_(chart), times_(times), menu_(new QMenu(&chart)),
      pulseView_(QStandardPaths::findExecutable(QStringLiteral("pulseview")))
{
    menu_->setObjectName(QStringLiteral("SampleMenu"));
    menu_->setToolTipsVisible(true);
    menu_->installEventFilter(new TCornerPressFilter(menu_));
    TimingAction = menu_->addAction(Text("Czasy próbek…"));
    SaveAction = menu_->addAction(Text("Zapisz próbki jako…"));
    PulseViewAction = menu_->addAction(Text("Otwórz w PulseView"));
    if (pulseView_.isEmpty()) {
        const QString why = Text("PulseView nie jest zainstalowany (brak programu pulseview w PATH)");
        PulseViewAction->setStatusTip(why);
        PulseViewAction->setToolTip(why);
    }
    UpdateEntries(false);

    connect(TimingAction, &QAction::triggered, this, Handler([this] { ShowTimes(); }));
    connect(SaveAction, &QAction::triggered, this, Handler([this] { AskAndSave(); }));
    connect(PulseViewAction, &QAction::triggered, this, Handler([this] { OpenInPulseView(); }));

    // The right button, and the Menu key where the window system turns it into a context-menu
    // request (X11 does); Shift+F10, which Qt leaves a key, opens it in the chart's middle.
    chart.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&chart, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(chart_.mapToGlobal(at)); });
    auto* shiftF10 = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), &chart);
    shiftF10->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shiftF10, &QShortcut::activated, this, [this] { menu_->popup(chart_.mapToGlobal(chart_.rect().center())); });
}

TSampleMenu::~TSampleMenu()
{
    if (!pulseViewFolder_.empty())
        RemovePrivateFolder(pulseViewFolder_);
}

void TSampleMenu::RunStarted()
{
    UpdateEntries(true);
}

void TSampleMenu::RunCompleted(const TRunParams& params)
{
    const TCaptureStatistics statistics = MeasureCapture(times_, params.SampleCount, params.SampleCount, 0);
    lastRun_ = TCompletedRun{params, statistics, SampleRateHz(statistics, params.Interval), QTime::currentTime()};
    UpdateEntries(false);
    if (timing_)  // it shows the latest completed run
        ShowTimes();
}

void TSampleMenu::UpdateEntries(bool running)
{
    const bool offered = lastRun_ && !running;
    TimingAction->setEnabled(offered);
    SaveAction->setEnabled(offered);
    PulseViewAction->setEnabled(offered && !pulseView_.isEmpty());
}

TCaptureView TSampleMenu::CaptureOf(TOutputFormat format) const
{
    // The dump holds the whole buffer, as the dump button writes it.
    const std::size_t count = format == TOutputFormat::Dump ? MaxSampleCount : lastRun_->Params.SampleCount;
    return {SampleBuffer, count, lastRun_->SampleRateHz, &times_, &lastRun_->Statistics};
}

void TSampleMenu::Save(const std::string& path, TOutputFormat format) const
{
    WriteCapture(path, format, CaptureOf(format));
}

void TSampleMenu::ShowTimes()
{
    if (!lastRun_)
        return;
    // A window of its own beside the main window, which stays usable; one at a time, the
    // one open giving its place to the new one.
    auto* timing = new TTimingDialog(lastRun_->Statistics, lastRun_->Params.Interval, times_, chart_.window());
    timing->setAttribute(Qt::WA_DeleteOnClose);
    if (timing_) {
        timing->move(timing_->pos());
        delete timing_;
    } else {
        PlaceBeside(*timing, *chart_.window());
    }
    timing_ = timing;
    timing->show();
}

void TSampleMenu::AskAndSave()
{
    if (!lastRun_)
        return;
    QFileDialog dialog(chart_.window(), Text("Zapisz próbki jako"));
    dialog.setObjectName(QStringLiteral("SaveSamplesDialog"));
    dialog.setWindowModality(Qt::WindowModal);  // the tray icon's menu stays at hand
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const TFormatFilter& f : FormatFilters)
        filters << Text(f.Filter);
    dialog.setNameFilters(filters);
    // A name typed without an extension gets the selected filter's; one with an extension
    // keeps it as it is.
    dialog.setDefaultSuffix(QString::fromLatin1(FormatFilters[0].Suffix));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog](const QString& filter) { dialog.setDefaultSuffix(QString::fromLatin1(FilterNamed(filter).Suffix)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string path = dialog.selectedFiles().constFirst().toStdString();
    Save(path, SavedFormat(path, FilterNamed(dialog.selectedNameFilter()).Format));
}

void TSampleMenu::OpenInPulseView()
{
    if (!lastRun_ || pulseView_.isEmpty())
        return;
    if (pulseViewFolder_.empty()) {
        if (const int error = MakePrivateFolder(TemporaryDirectory(), pulseViewFolder_); error != 0)
            throw TOutputError("cannot make a private folder in " + TemporaryDirectory() + ": " +
                               std::strerror(error));
    }
    const std::string path = PulseViewFile();
    Save(path, TOutputFormat::Sr);
    // Detached: PulseView outlives the window, and the window goes on meanwhile. Its messages
    // are its own, not the window's.
    QProcess pulseView;
    pulseView.setProgram(pulseView_);
    pulseView.setArguments({QString::fromStdString(path)});
    pulseView.setStandardOutputFile(QProcess::nullDevice());
    pulseView.setStandardErrorFile(QProcess::nullDevice());
    if (!pulseView.startDetached())
        throw TOutputError("cannot start " + pulseView_.toStdString());
}

std::string TSampleMenu::PulseViewFile() const
{
    // Named by the run's time, so that each PulseView's title tells its run; a second
    // opening, or a run in the same second, gets a number after it.
    const std::string time = lastRun_->CompletedAt.toString(QStringLiteral("HHmmss")).toStdString();
    const std::string stem = pulseViewFolder_ + "/vantrel-" + time;
    std::string path = stem + ".sr";
    for (int n = 2; fs::exists(path); ++n)
        path = stem + "-" + std::to_string(n) + ".sr";
    return path;
}
