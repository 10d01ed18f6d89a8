// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleMenu.h"

#include <unistd.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "output/OutputError.h"
#include "output/PrivateFolder.h"
#include "portio/ChildStart.h"
#include "sampling/SampleTimes.h"
#include "ui/TimingDialog.h"
#include "widgets/TApplication.h"

namespace {

namespace fs = std::filesystem;

// The save dialog's formats, in the order it offers them.
std::vector<const TFormatFacts*> DialogFormats()
{
    return OfferedFormatsWhere([](const TFormatFacts&) { return true; });
}

// "Sesja sigrok (*.sr)"
QString FilterOf(const TFormatFacts& facts)
{
    return QString::fromUtf8(facts.DialogName.data(), static_cast<qsizetype>(facts.DialogName.size())) +
           QStringLiteral(" (*") +
           QString::fromLatin1(facts.Extension.data(), static_cast<qsizetype>(facts.Extension.size())) +
           QLatin1Char(')');
}

// The extension a name typed without one gets: "sr".
QString SuffixOf(const TFormatFacts& facts)
{
    const std::string_view suffix = facts.Extension.substr(1);
    return QString::fromLatin1(suffix.data(), static_cast<qsizetype>(suffix.size()));
}

const TFormatFacts& FormatFiltered(const QString& filter)
{
    const std::vector<const TFormatFacts*> formats = DialogFormats();
    for (const TFormatFacts* facts : formats)
        if (filter == FilterOf(*facts))
            return *facts;
    return *formats.front();
}

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Whether the last name of `path` is longer than its folder's file system allows: Qt's
// dialog greys its button for such a name and ignores Enter, saying nothing.
bool NameTooLong(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? path.left(slash) : QStringLiteral("/");
    const long most = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return most >= 0 && path.size() - slash - 1 > most;
}

// The save dialog, Qt's own, except that a name too long is let through to the save, which
// shows the system's reason.
class TSaveDialog : public QFileDialog {
public:
    TSaveDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption)
    {
        setObjectName(QStringLiteral("SaveSamplesDialog"));
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        if (auto* buttons = findChild<QDialogButtonBox*>())
            saveButton_ = buttons->button(QDialogButtonBox::Save);
        if (saveButton_)
            saveButton_->installEventFilter(this);
    }

    void accept() override
    {
        // QFileDialog's own accept would keep the dialog open on such a name, saying nothing.
        if (const QStringList files = selectedFiles(); !files.isEmpty() && NameTooLong(files.constFirst()))
            QDialog::accept();  // NOLINT(bugprone-parent-virtual-call): past QFileDialog's refusal, on purpose
        else
            QFileDialog::accept();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == saveButton_ && event->type() == QEvent::EnabledChange && !saveButton_->isEnabled()) {
            if (const QStringList files = selectedFiles(); !files.isEmpty() && NameTooLong(files.constFirst()))
                QTimer::singleShot(0, saveButton_, [button = saveButton_] { button->setEnabled(true); });
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    QPushButton* saveButton_ = nullptr;
};

// The failed save's text: the file's name and the system's reason (else the writer's).
QString SaveFailureText(const TOutputError& error)
{
    if (error.Name().empty())
        return QString::fromUtf8(error.what());
    const std::string reason = error.SystemError() != 0 ? std::strerror(error.SystemError()) : error.Why();
    return Text("Nie można zapisać pliku %1: %2")
        .arg(QString::fromStdString(error.Name()), QString::fromStdString(reason));
}

// Why a greyed entry is off.
const char NoRunYet[] = "Niedostępne: żaden pomiar się jeszcze nie zakończył";
const char DuringARun[] = "Niedostępne w trakcie pomiaru: wróci po jego zakończeniu";
const char NoPulseView[] = "PulseView nie jest zainstalowany (brak programu pulseview w PATH)";

// How long an opened PulseView is watched: it ends this soon only when its start failed.
constexpr std::chrono::seconds PulseViewStartWatch{10};

// How PulseView ended, from its wait status: "kod wyjścia 1", "sygnał 6, SIGABRT".
QString EndOf(int status)
{
    if (WIFEXITED(status))
        return Text("kod wyjścia %1").arg(WEXITSTATUS(status));
    const int signal = WTERMSIG(status);
    const char* name = sigabbrev_np(signal);
    return name ? Text("sygnał %1, SIG%2").arg(signal).arg(QString::fromLatin1(name)) : Text("sygnał %1").arg(signal);
}

void ExplainEntry(QAction* entry, const char* why)
{
    const QString text = why ? Text(why) : QString();
    entry->setStatusTip(text);
    entry->setToolTip(text);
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
    return FactsOf(*named).Extension == FactsOf(picked).Extension ? picked : *named;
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
    connect(shiftF10, &QShortcut::activated, this,
            [this] { menu_->popup(chart_.mapToGlobal(chart_.rect().center())); });
}

TSampleMenu::~TSampleMenu()
{
    for (const TPulseViewWatch& watch : pulseViewWatches_)
        delete watch.Ended;  // before its descriptor closes; an ended watch leaves PulseView alone
    pulseViewWatches_.clear();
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
    const char* why = offered ? nullptr : running ? DuringARun : NoRunYet;
    for (QAction* entry : {TimingAction, SaveAction, PulseViewAction}) {
        entry->setEnabled(offered);
        ExplainEntry(entry, why);
    }
    if (pulseView_.isEmpty()) {
        PulseViewAction->setEnabled(false);
        ExplainEntry(PulseViewAction, NoPulseView);
    }
}

TCaptureView TSampleMenu::CaptureOf(TOutputFormat format) const
{
    // The dump holds the whole buffer, as the dump button writes it.
    const std::size_t count = format == TOutputFormat::Dump ? MaxSampleCount : lastRun_->Params.SampleCount;
    samples_.assign(SampleBuffer, SampleBuffer + count);
    return {samples_.data(), count, lastRun_->SampleRateHz, &times_, &lastRun_->Statistics};
}

void TSampleMenu::Save(const std::string& path, TOutputFormat format) const
{
    try {
        WriteCapture(path, format, CaptureOf(format));
    } catch (const TOutputError& error) {
        throw TOutputError(SaveFailureText(error).toStdString());
    }
}

void TSampleMenu::SaveAsked(const std::string& path, TOutputFormat format) const
{
    // A whole-Hz rate far off the measured one would put every time in the file off by as much.
    if (const auto inexact = InexactRate(format, lastRun_->Statistics, lastRun_->Params.Interval)) {
        const QLocale polish(QLocale::Polish);
        throw TOutputError(Text("Nie zapisano pliku %1: format „%2” podaje częstotliwość próbkowania w pełnych "
                                "hercach, %3 Hz zamiast zmierzonych %4 Hz (%5 % różnicy), więc każdy czas w pliku "
                                "byłby błędny o tyle samo. Format „%6” zachowuje zmierzony czas każdej próbki.")
                               .arg(QString::fromStdString(path), FilterOf(FactsOf(format)))
                               .arg(inexact->CarriedHz)
                               .arg(polish.toString(inexact->MeasuredHz, 'g', 6),
                                    polish.toString(inexact->Error * 100, 'f', 1),
                                    FilterOf(FactsOf(TOutputFormat::VcdTimed)))
                               .toStdString());
    }
    Save(path, format);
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
    TSaveDialog dialog(chart_.window(), Text("Zapisz próbki jako"));
    dialog.setWindowModality(Qt::WindowModal);  // the tray icon's menu stays at hand
    QStringList filters;
    for (const TFormatFacts* facts : DialogFormats())
        filters << FilterOf(*facts);
    dialog.setNameFilters(filters);
    // A name typed without an extension gets the selected filter's; one with an extension
    // keeps it as it is.
    dialog.setDefaultSuffix(SuffixOf(*DialogFormats().front()));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog](const QString& filter) { dialog.setDefaultSuffix(SuffixOf(FormatFiltered(filter))); });
    // A save that fails shows why, then the dialog again with the name as typed.
    while (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const std::string path = dialog.selectedFiles().constFirst().toStdString();
        try {
            SaveAsked(path, SavedFormat(path, FormatFiltered(dialog.selectedNameFilter()).Format));
            return;
        } catch (const TOutputError&) {
            Application->HandleException(std::current_exception());
        }
    }
}

void TSampleMenu::OpenInPulseView()
{
    if (!lastRun_ || pulseView_.isEmpty())
        return;
    if (pulseViewFolder_.empty()) {
        if (const int error = MakePrivateFolder(TemporaryDirectory(), pulseViewFolder_); error != 0)
            throw TOutputError(
                Text("Nie można utworzyć prywatnego folderu w %1: %2")
                    .arg(QString::fromStdString(TemporaryDirectory()), QString::fromUtf8(std::strerror(error)))
                    .toStdString());
    }
    const std::string path = PulseViewFile();
    Save(path, TOutputFormat::Sr);
    // Detached: PulseView outlives the window, and the window goes on meanwhile. Its messages
    // are its own, not the window's; a start that fails at once is told, though.
    auto watch = std::make_unique<TEarlyEndWatch>(PulseViewStartWatch);
    if (!StartDetachedWithoutPort(pulseView_.toStdString(), {path}, watch.get()))
        throw TOutputError(
            Text("Nie można uruchomić %1: %2").arg(pulseView_, QString::fromUtf8(std::strerror(errno))).toStdString());
    WatchPulseView(std::move(watch), path);
}

void TSampleMenu::WatchPulseView(std::unique_ptr<TEarlyEndWatch> watch, const std::string& path)
{
    if (watch->Descriptor() < 0)
        return;
    auto* ended = new QSocketNotifier(watch->Descriptor(), QSocketNotifier::Read, this);
    const auto kept = pulseViewWatches_.insert(pulseViewWatches_.end(), {std::move(watch), ended});
    connect(ended, &QSocketNotifier::activated, this, Handler([this, kept, path] {
                kept->Ended->setEnabled(false);
                kept->Ended->deleteLater();
                const std::optional<int> status = kept->Watch->Outcome();
                pulseViewWatches_.erase(kept);
                if (status && *status != 0)
                    throw TOutputError(Text("PulseView zakończył działanie zaraz po uruchomieniu (%1). Plik %2 "
                                            "jest zapisany: można go otworzyć ponownie.")
                                           .arg(EndOf(*status), QString::fromStdString(path))
                                           .toStdString());
            }));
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
