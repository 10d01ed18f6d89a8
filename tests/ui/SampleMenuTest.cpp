// SPDX-License-Identifier: GPL-3.0-or-later
// The chart's context menu: its entries follow the runs, the timing dialog reads the times
// the run recorded, and a save that the system refuses shows the handler box and leaves no
// file.

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QLogValueAxis>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

#include <sys/fsuid.h>
#include <sys/stat.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "sampling/SampleTimes.h"
#include "tests/support/RunAsUser.h"
#include "tests/ui/FormFixture.h"
#include "ui/SampleMenu.h"
#include "ui/TimingDialog.h"
#include "widgets/TChartfx.h"
#include "widgets/TSpinEdit.h"

namespace {

namespace fs = std::filesystem;

using SampleMenuTest = FormTest;

// Drives the real form by typing, clicking and sending events, then checks the menu entries, the
// timing dialog and the files a save leaves. Where a test needs a port script or a changed PATH,
// it sets it before OpenForm. It then starts a run and waits for idle before reading LastRun or
// saving, because the entries are off while a run goes on. SaveAs answers the modal file dialog
// from inside the dialog's own event loop, and message boxes are collected in boxes for the test
// to inspect.
std::vector<QAction*> Entries(const TForm1& form)
{
    return {form.SampleMenu1->TimingAction, form.SampleMenu1->SaveAction, form.SampleMenu1->PulseViewAction};
}

bool AllDisabled(const TForm1& form)
{
    // The first enabled entry settles the answer without saying which it was, so the open-menu
    // check below loops over the entries itself and prints the text.
    for (QAction* entry : Entries(form))
        if (entry->isEnabled())
            return false;
    return true;
}

// Each greyed entry says why in its status tip; an entry offered has none.
void ExpectReasons(const TForm1& form, const char* why)
{
    for (QAction* entry : Entries(form)) {
        const bool noPulseView = entry->statusTip().contains(QStringLiteral("nie jest zainstalowany"));
        if (entry->isEnabled()) {
            EXPECT_TRUE(entry->statusTip().isEmpty()) << entry->text().toStdString();
        } else if (!noPulseView) {
            EXPECT_FALSE(entry->statusTip().isEmpty()) << entry->text().toStdString();
            EXPECT_TRUE(entry->statusTip().contains(QString::fromUtf8(why))) << entry->statusTip().toStdString();
        }
    }
}

TEST_F(SampleMenuTest, EntriesAreOffBeforeTheFirstRunAndDuringARunAndOnAfterIt)
{
    OpenForm();
    EXPECT_TRUE(AllDisabled(*form)) << "no run yet";
    ExpectReasons(*form, "żaden pomiar się jeszcze nie zakończył");

    Type(form->SpinEdit2, "20");
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_TRUE(form->SampleMenu1->TimingAction->isEnabled());
    EXPECT_TRUE(form->SampleMenu1->SaveAction->isEnabled());
    EXPECT_EQ(form->SampleMenu1->LastRun()->Statistics.Taken, 20u);
    ExpectReasons(*form, "");

    Type(form->SpinEdit1, "50000000");  // the run stays in its first delay
    Click(form->Button4);
    ASSERT_TRUE(WaitUntil([&] { return PortReads().size() >= 21; }));
    EXPECT_TRUE(AllDisabled(*form)) << "during the run";
    ExpectReasons(*form, "w trakcie pomiaru");
    form->SampleMenu1->Menu()->popup(form->Chartfx1->mapToGlobal(QPoint(10, 10)));
    for (QAction* entry : Entries(*form))
        EXPECT_FALSE(entry->isEnabled()) << entry->text().toStdString();
    form->SampleMenu1->Menu()->close();
}

TEST_F(SampleMenuTest, WithoutPulseViewItsEntryStaysOffAndSaysWhy)
{
    // Copied into a string first, because setenv may invalidate the pointer getenv returned.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", Folder().c_str(), 1);  // no pulseview there
    OpenForm();
    // PATH is narrowed only while the form opens, so the test expects the lookup to happen there
    // and its result to hold after the run.
    setenv("PATH", path.c_str(), 1);
    Type(form->SpinEdit2, "3");
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());
    // The save entry being on proves that a finished run exists, so the missing run cannot be why
    // the PulseView entry is off.
    EXPECT_TRUE(form->SampleMenu1->SaveAction->isEnabled());
    EXPECT_FALSE(form->SampleMenu1->PulseViewAction->isEnabled());
    EXPECT_TRUE(form->SampleMenu1->PulseViewAction->statusTip().contains(QStringLiteral("nie jest zainstalowany")));
}

TEST_F(SampleMenuTest, TheRightButtonAndShiftF10OnTheChartOpenTheMenu)
{
    OpenForm();
    QMenu* menu = form->SampleMenu1->Menu();
    auto* view = form->Chartfx1->findChild<QChartView*>();
    ASSERT_NE(view, nullptr);
    // The event carries the point both in the viewport's coordinates and on the screen. It goes to
    // the viewport because a scroll area gets its mouse and context events there.
    QContextMenuEvent byMouse(QContextMenuEvent::Mouse, QPoint(20, 20), view->viewport()->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(view->viewport(), &byMouse);
    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
    // Closed again so that the key check below cannot pass on a menu still open from the mouse.
    menu->close();

    // Shift+F10 through the window system, as the keyboard gives it, to the chart with the
    // focus. (The Menu key becomes a context-menu request in the X11 platform's own keyboard
    // handling, which only a real key reaches: the end-to-end test presses it.)
    const std::vector<std::pair<Qt::Key, Qt::KeyboardModifier>> keys{{Qt::Key_F10, Qt::ShiftModifier}};
    for (const auto& [key, modifiers] : keys) {
        // A widget has the focus only in the active window, so activation comes first; the key
        // sent to the window then goes to whichever widget holds the focus.
        form->activateWindow();
        view->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return view->hasFocus(); }));
        QTest::keyClick(form->windowHandle(), key, modifiers);
        EXPECT_TRUE(WaitUntil([&] { return menu->isVisible(); })) << key;
        menu->close();
    }
}

// A stall of 200 ms before sample 100 (the simulated port stands still there) at 100 µs.
TEST_F(SampleMenuTest, TheTimingDialogShowsTheRecordedGapWhereItFell)
{
    // Samples count from 0: the hundred 0x08 reads are samples 0 to 99, and the pause of 200000 µs
    // falls before the 0x10 of sample 100.
    SetStatusScript("0x08*100 pause@200000 0x10");
    OpenForm();
    Type(form->SpinEdit1, "100");
    Type(form->SpinEdit2, "300");
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());

    const TCaptureStatistics& statistics = form->SampleMenu1->LastRun()->Statistics;
    EXPECT_EQ(statistics.Taken, 300u);
    EXPECT_EQ(statistics.LargestGapBefore, 100u);
    EXPECT_GE(statistics.LargestGapNs, 200'000'000u);
    // 300 samples have 299 periods: one is the stall, the other 298 last at least 100 µs each, so
    // at least 229,800,000 ns. Only lower bounds are checked, as a busy machine can stretch a
    // period.
    EXPECT_GE(statistics.DurationNs, 200'000'000u + 298 * 100'000u);

    const std::vector<double> periods = SamplePeriodsNs(*form->SampleTimes, 300);
    ASSERT_EQ(periods.size(), 299u);
    // Period i runs from sample i to sample i + 1, so the gap before sample 100 is at index 99.
    EXPECT_EQ(std::max_element(periods.begin(), periods.end()) - periods.begin(), 99) << "sample 100's period";
    for (std::size_t i = 0; i < periods.size(); ++i)
        ASSERT_GE(periods[i], 99'000) << "no period below the interval, sample " << i + 1;

    TTimingDialog dialog(statistics, 100, *form->SampleTimes, form.get());
    const QString figures = dialog.Figures->text();
    EXPECT_TRUE(figures.contains(QString::fromUtf8("Próbek: 300"))) << figures.toStdString();
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Czasy próbek: 300 próbek"));
    EXPECT_TRUE(figures.contains(QString::fromUtf8("przed próbką 100"))) << figures.toStdString();
    EXPECT_TRUE(figures.contains(PolishDuration(static_cast<double>(statistics.LargestGapNs))));
    // The dialog is never shown, so isVisible() would be false either way; isHidden() tells the
    // label's own state.
    EXPECT_FALSE(dialog.Warning->isHidden());
    EXPECT_TRUE(dialog.Warning->text().contains(QString::fromUtf8("dwukrotność średniego okresu")));
}

TEST_F(SampleMenuTest, ARunWithoutStallsShowsNoWarning)
{
    OpenForm();
    Type(form->SpinEdit1, "1000");
    Type(form->SpinEdit2, "5");
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());
    const TCaptureStatistics& statistics = form->SampleMenu1->LastRun()->Statistics;
    TTimingDialog dialog(statistics, 1000, *form->SampleTimes, form.get());
    // Even a short run can be held up by the machine, so the expectation follows HasLongGap on the
    // measured times instead of demanding a hidden warning.
    EXPECT_EQ(dialog.Warning->isHidden(), !HasLongGap(statistics));
    EXPECT_TRUE(dialog.Figures->text().contains(QString::fromUtf8("Próbek: 5")));
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Czasy próbek: 5 próbek"));
}

// The texts the plot shows, as its scene holds them once drawn: the axes' labels and titles.
QStringList PlotTexts(QChartView& plot)
{
    QStringList texts;
    for (QGraphicsItem* item : plot.scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
            texts << text->toPlainText();
    return texts;
}

struct TPlotCase {
    const char* Script;
    const char* Interval;
    std::size_t Samples;
    int IndexStep;  // the index axis's ticks: 0, step, 2 step…
};

// A number in the Polish form as the plot's text items give it back: their plain text has
// ordinary spaces for the non-breaking ones.
QString PolishLabel(double value)
{
    return QLocale(QLocale::Polish).toString(value, 'g', 6).replace(QChar::Nbsp, QLatin1Char(' '));
}

// The period axis spans whole decades, at least two, holding every period (in µs); each
// decade's label is there in the Polish form; the index ticks are whole, round numbers.
// A quiet run at 10 µs, and one with a 5 ms pause before sample 100.
TEST_F(SampleMenuTest, ThePlotSpansWholeDecadesInMicrosecondsWithPolishLabelsAndRoundIndexTicks)
{
    const QLocale polish(QLocale::Polish);
    const std::vector<TPlotCase> cases{
        {"0x08", "10", 50, 5},
        {"0x08*100 pause@5000 0x10", "150", 300, 50},
    };
    for (const TPlotCase& c : cases) {
        SCOPED_TRACE(c.Script);
        SetStatusScript(c.Script);
        OpenForm();
        Type(form->SpinEdit1, c.Interval);
        Type(form->SpinEdit2, QString::number(c.Samples));
        Click(form->Button4);
        ASSERT_TRUE(WaitUntilIdle());
        const std::vector<double> periods = SamplePeriodsNs(*form->SampleTimes, c.Samples);
        const double shortestUs = *std::min_element(periods.begin(), periods.end()) / 1000;
        const double longestUs = *std::max_element(periods.begin(), periods.end()) / 1000;
        TTimingDialog dialog(form->SampleMenu1->LastRun()->Statistics, std::atoi(c.Interval), *form->SampleTimes,
                             nullptr);
        dialog.show();
        ASSERT_NE(dialog.Plot, nullptr);
        EXPECT_EQ(dialog.PlotNote, nullptr);
        QChart* chart = dialog.Plot->chart();
        auto* period = qobject_cast<QLogValueAxis*>(chart->axes(Qt::Vertical).value(0));
        ASSERT_NE(period, nullptr);
        const double low = std::log10(period->min()), high = std::log10(period->max());
        EXPECT_DOUBLE_EQ(low, std::round(low));
        EXPECT_DOUBLE_EQ(high, std::round(high));
        EXPECT_GE(high - low, 2.0);
        EXPECT_LE(period->min(), shortestUs);
        EXPECT_GE(period->max(), longestUs);
        if (longestUs < 10 * shortestUs) {
            EXPECT_DOUBLE_EQ(high - low, 2.0) << "a steady run in the middle of two decades";
        }

        QStringList texts;
        const QString top = PolishLabel(period->max());
        ASSERT_TRUE(WaitUntil([&] { return (texts = PlotTexts(*dialog.Plot)).contains(top); }))
            << top.toStdString() << " in " << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(texts.contains(QString::fromUtf8("okres [µs]")));
        QStringList decades;
        for (double decade = period->min(); decade <= period->max() * 1.001; decade *= 10)
            decades << PolishLabel(decade);
        const std::string shown = texts.join(QLatin1Char('|')).toStdString();
        for (const QString& label : decades)
            EXPECT_TRUE(texts.contains(label)) << label.toStdString() << " in " << shown;
        for (std::size_t tick = 0; tick <= c.Samples - 1; tick += static_cast<std::size_t>(c.IndexStep))
            EXPECT_TRUE(texts.contains(PolishLabel(static_cast<double>(tick)))) << tick;
        for (const QString& text : texts) {
            const bool exponent = text.contains(QLatin1String("e+")) || text.contains(QLatin1String("e-"));
            EXPECT_FALSE(exponent) << text.toStdString();
            bool whole = false;
            const int value = polish.toInt(text, &whole);
            if (whole && !decades.contains(text)) {
                EXPECT_EQ(value % c.IndexStep, 0) << "an index tick off the round values: " << value;
            }
        }
        form.reset();
    }
}

TEST_F(SampleMenuTest, BelowThreeSamplesALineOfTextStandsInPlaceOfThePlot)
{
    for (const char* samples : {"1", "2"}) {
        OpenForm();
        Type(form->SpinEdit2, samples);
        Click(form->Button4);
        ASSERT_TRUE(WaitUntilIdle());
        TTimingDialog dialog(form->SampleMenu1->LastRun()->Statistics, 0, *form->SampleTimes, nullptr);
        EXPECT_EQ(dialog.Plot, nullptr) << samples;
        ASSERT_NE(dialog.PlotNote, nullptr) << samples;
        EXPECT_TRUE(dialog.PlotNote->text().contains(QString::fromUtf8("co najmniej 3 próbek")));
        form.reset();
    }
}

// What a save through the menu met: the buttons of each question Qt asked, and the file
// the dialog named when it opened again after a failed save.
struct TSaveRun {
    std::vector<QStringList> Questions;
    std::optional<QString> ReopenedWith;
};

QLineEdit* NameField(QFileDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Selects `filter` (when given) in the save dialog once it shows, types `name` in its name
// field and accepts it; answers a question whether to replace a file yes; cancels the dialog
// when it opens again.
TSaveRun SaveAs(QAction* save, const QString& name, const QString& filter = {})
{
    TSaveRun run;
    bool accepted = false;
    QObject watcher;  // ends the looks when the save is over
    std::function<void()> look;
    look = [&] {
        // The next look first: what this one does may run a modal loop of its own.
        QTimer::singleShot(5, &watcher, look);
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* question = qobject_cast<QMessageBox*>(modal); question && question->isVisible()) {
            QStringList buttons;
            for (QAbstractButton* button : question->buttons())
                buttons << button->text();
            run.Questions.push_back(buttons);
            question->button(QMessageBox::Yes)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->isVisible()) {
            if (accepted) {
                run.ReopenedWith = dialog->selectedFiles().value(0);
                dialog->reject();
                return;
            }
            if (!filter.isEmpty()) {
                // As the operator picks it: the dialog then takes the filter's extension.
                auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                ASSERT_GE(types->findText(filter), 0) << filter.toStdString();
                types->setCurrentIndex(types->findText(filter));
                emit types->activated(types->currentIndex());
                emit types->textActivated(filter);
            }
            NameField(*dialog)->setText(name);  // typed: Qt's selectFile leaves a field with the focus
            accepted = true;
            static_cast<QDialog*>(dialog)->accept();
        }
    };
    QTimer::singleShot(5, &watcher, look);
    save->trigger();
    return run;
}

// Runs `count` samples at `interval` µs.
void TakeRun(TForm1& form, const char* interval, const char* count)
{
    FormTest::Type(form.SpinEdit1, QString::fromLatin1(interval));
    FormTest::Type(form.SpinEdit2, QString::fromLatin1(count));
    FormTest::Click(form.Button4);
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Mode bits do not stop root: while it lasts, this thread's file-system identity is the user
// nobody's, who owns `folder`.
class TAsNobody {
public:
    explicit TAsNobody(const fs::path& folder) : root_(::geteuid() == 0)
    {
        if (root_) {
            EXPECT_EQ(::chown(folder.c_str(), NobodyId, NobodyId), 0);
            ::setfsuid(NobodyId);
        }
    }
    ~TAsNobody()
    {
        if (root_)
            ::setfsuid(0);
    }
    TAsNobody(const TAsNobody&) = delete;
    TAsNobody& operator=(const TAsNobody&) = delete;

private:
    const bool root_;
};

TEST_F(SampleMenuTest, ASaveIntoAReadOnlyFolderShowsTheSystemsReasonAndLeavesNoFile)
{
    OpenForm();
    Type(form->SpinEdit2, "50");
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());

    const fs::path folder = Folder() / "read-only";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0555);
    // Mode bits do not stop root: its file-system identity is the user nobody's meanwhile,
    // on this thread only, the one that writes.
    const bool root = ::geteuid() == 0;
    if (root)
        ::setfsuid(65534);
    SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString((folder / "samples.sr").string()));
    if (root)
        ::setfsuid(0);

    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "Nie można zapisać pliku " + (folder / "samples.sr").string() + ": " + std::strerror(EACCES) + ".");
    EXPECT_TRUE(fs::is_empty(folder));
    ::chmod(folder.c_str(), 0755);
    boxes.Boxes.clear();
}

// A PulseView that ends at once, as PulseView 0.4.2 does now and then on its own assertion,
// is told in the handler box; one that ends well is not. The stand-in says it ran first.
TEST_F(SampleMenuTest, APulseViewThatFailsRightAfterItsStartIsToldInTheBox)
{
    struct TCase {
        const char* End;
        const char* Told;  // nullptr: no box
    };
    for (const TCase& viewer : {TCase{"kill -ABRT $$", "(sygnał 6, SIGABRT)"}, TCase{"exit 4", "(kod wyjścia 4)"},
                                TCase{"exit 0", nullptr}}) {
        SCOPED_TRACE(viewer.End);
        const fs::path bin = Folder() / "bin";
        const fs::path ran = Folder() / "ran";
        fs::create_directories(bin);
        fs::remove(ran);
        std::ofstream(bin / "pulseview") << "#!/bin/sh\necho \"$1\" > " << ran.string() << ".new && mv " << ran.string()
                                         << ".new " << ran.string() << "\n"
                                         << viewer.End << "\n";
        fs::permissions(bin / "pulseview", fs::perms::owner_all);
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
        OpenForm();
        setenv("PATH", path.c_str(), 1);
        TakeRun(*form, "10", "20");
        ASSERT_TRUE(WaitUntilIdle());

        form->SampleMenu1->PulseViewAction->trigger();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(ran); }));
        const std::string opened = ReadAll(ran);
        EXPECT_TRUE(fs::exists(opened.substr(0, opened.size() - 1))) << opened;
        if (viewer.Told) {
            ASSERT_TRUE(WaitUntil([&] { return !boxes.Boxes.empty(); }));
            ASSERT_EQ(boxes.Boxes.size(), 1u);
            EXPECT_EQ(boxes.Boxes[0].Text, std::string("PulseView zakończył działanie zaraz po uruchomieniu ") +
                                               viewer.Told + ". Plik " + opened.substr(0, opened.size() - 1) +
                                               " jest zapisany: można go otworzyć ponownie.");
        } else {
            QTest::qWait(500);  // its end is taken at once: a box would be there by now
            EXPECT_TRUE(boxes.Boxes.empty());
        }
        boxes.Boxes.clear();
        form.reset();
    }
}

// As a user who is not root, a file of mode 0444 is kept, as the dump button keeps it,
// though its folder would let a rename replace it.
TEST_F(SampleMenuTest, AFileTheUserMayNotWriteIsNotReplacedAndTheBoxSaysWhy)
{
    OpenForm();
    TakeRun(*form, "10", "20");
    ASSERT_TRUE(WaitUntilIdle());
    const fs::path folder = Folder() / "theirs";
    fs::create_directory(folder);
    const fs::path kept = folder / "keep.txt";
    std::ofstream(kept) << "keep\n";
    ::chmod(kept.c_str(), 0444);
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(kept.c_str(), NobodyId, NobodyId), 0) << "the file is nobody's own";
    }
    TSaveRun run;
    {
        const TAsNobody nobody(folder);
        run = SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString(kept.string()));
    }
    ASSERT_EQ(run.Questions.size(), 1u) << "Qt asks whether to replace it";
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Caption, "Vantrel <Kelmora>");
    EXPECT_EQ(boxes.Boxes[0].Text, "Nie można zapisać pliku " + kept.string() + ": " + std::strerror(EACCES) + ".");
    EXPECT_EQ(ReadAll(kept), "keep\n");
    EXPECT_EQ(run.ReopenedWith, QString::fromStdString(kept.string())) << "the dialog opens again with the name";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"}) << "nothing left beside it";
    boxes.Boxes.clear();
}

// Root may write any file, as the kernel lets it: its save replaces the file, keeping the mode.
TEST_F(SampleMenuTest, RootReplacesAFileOfMode0444)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may write a file of mode 0444";
    OpenForm();
    TakeRun(*form, "10", "20");
    ASSERT_TRUE(WaitUntilIdle());
    Click(form->Button3);
    const fs::path kept = Folder() / "keep.txt";
    std::ofstream(kept) << "keep\n";
    ::chmod(kept.c_str(), 0444);
    const TSaveRun run = SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString(kept.string()));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_FALSE(run.ReopenedWith);
    EXPECT_EQ(ReadAll(kept), ReadAll(Folder() / "buf_data.txt"));
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A fixed-rate format carries the rate in whole Hz: 400 ms makes 2,5 Hz, which it would carry
// as 3 Hz, 20 % off. The timed VCD holds any period.
TEST_F(SampleMenuTest, AFixedRateFormatFarOffTheMeasuredRateIsNotWrittenAndTheBoxNamesTheTimedVcd)
{
    OpenForm();
    TakeRun(*form, "400000", "3");
    ASSERT_TRUE(WaitUntilIdle());
    ASSERT_GT(form->SampleMenu1->LastRun()->Statistics.DurationNs, 800'000'000u);
    for (const char* name : {"slow.sr", "slow.csv"}) {
        SCOPED_TRACE(name);
        const TSaveRun run = SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString((Folder() / name).string()));
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        const std::string& text = boxes.Boxes[0].Text;
        EXPECT_NE(text.find("Nie zapisano pliku " + (Folder() / name).string()), std::string::npos) << text;
        EXPECT_NE(text.find(" Hz zamiast zmierzonych 2,"), std::string::npos) << text;
        EXPECT_NE(text.find("VCD ze zmierzonymi czasami"), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(Folder() / name));
        EXPECT_EQ(run.ReopenedWith, QString::fromStdString((Folder() / name).string()));
        boxes.Boxes.clear();
    }
    const QString timed = QString::fromUtf8("VCD ze zmierzonymi czasami (*.vcd)");
    SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString((Folder() / "slow.vcd").string()), timed);
    EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_NE(ReadAll(Folder() / "slow.vcd").find("3 samples at their measured times"), std::string::npos);
}

// Qt's own dialog, its question and a field's context menu speak Polish (Qt's translations,
// loaded at start).
TEST_F(SampleMenuTest, TheSaveDialogItsQuestionAndAFieldsMenuArePolish)
{
    OpenForm();
    TakeRun(*form, "10", "5");
    ASSERT_TRUE(WaitUntilIdle());
    QStringList buttons;
    QStringList labels;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
            buttons << button->text();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            labels << label->text();
        dialog->reject();
    });
    form->SampleMenu1->SaveAction->trigger();
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({QStringLiteral("&Zachowaj"), QStringLiteral("Anuluj")}))
        << buttons.join('|').toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("Szukaj w:"))) << labels.join('|').toStdString();

    std::ofstream(Folder() / "old.sr") << "old\n";
    const TSaveRun run = SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString((Folder() / "old.sr").string()));
    ASSERT_EQ(run.Questions.size(), 1u);
    EXPECT_EQ(run.Questions[0], QStringList({QStringLiteral("&Tak"), QStringLiteral("&Nie")}))
        << run.Questions[0].join('|').toStdString();

    // A number field's own context menu.
    const std::unique_ptr<QMenu> fieldMenu(Edit(form->SpinEdit1)->createStandardContextMenu());
    QStringList entries;
    for (const QAction* entry : fieldMenu->actions())
        if (!entry->isSeparator())
            entries << entry->text().section(QLatin1Char('\t'), 0, 0);
    EXPECT_EQ(entries, QStringList({QStringLiteral("&Cofnij"), QString::fromUtf8("&Przywróć"),
                                    QStringLiteral("W&ytnij"), QStringLiteral("S&kopiuj"), QStringLiteral("&Wklej"),
                                    QString::fromUtf8("Usuń"), QStringLiteral("Zaznacz wszystko")}))
        << entries.join('|').toStdString();
}

// A name longer than the file system allows reaches the save, which shows the system's
// reason; the dialog opens again with the name.
TEST_F(SampleMenuTest, ANameTooLongIsRefusedWithTheBoxAndTheReason)
{
    OpenForm();
    TakeRun(*form, "10", "5");
    ASSERT_TRUE(WaitUntilIdle());
    const QString name = QString(300, QLatin1Char('n')) + QStringLiteral(".sr");
    bool saveOffered = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        NameField(*dialog)->setFocus();
        QTest::keyClicks(NameField(*dialog), name);
        QTest::qWait(50);
        saveOffered = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->isEnabled();
        dialog->reject();
    });
    form->SampleMenu1->SaveAction->trigger();
    EXPECT_TRUE(saveOffered) << "the button stays on";

    const QString path = QString::fromStdString(Folder().string()) + QLatin1Char('/') + name;
    const TSaveRun run = SaveAs(form->SampleMenu1->SaveAction, path);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "Nie można zapisać pliku " + path.toStdString() + ": " + std::strerror(ENAMETOOLONG) + ".");
    EXPECT_EQ(run.ReopenedWith, path);
    boxes.Boxes.clear();
}

TEST_F(SampleMenuTest, TheTypedExtensionChoosesTheFormatAndTheFilterOnlyForANameWithout)
{
    struct TCase {
        const char* name;
        TOutputFormat picked;
        TOutputFormat saved;
    } cases[] = {
        {"a.sr", TOutputFormat::Csv, TOutputFormat::Sr},
        {"a.txt", TOutputFormat::Sr, TOutputFormat::Dump},
        {"a.csv", TOutputFormat::VcdTimed, TOutputFormat::Csv},
        {"a.vcd", TOutputFormat::VcdTimed, TOutputFormat::VcdTimed},
        {"a.vcd", TOutputFormat::Vcd, TOutputFormat::Vcd},
        {"a.vcd", TOutputFormat::Sr, TOutputFormat::Vcd},
        {"a", TOutputFormat::Csv, TOutputFormat::Csv},
        {"a.data", TOutputFormat::Sr, TOutputFormat::Sr},
        {"a.bin", TOutputFormat::Sr, TOutputFormat::Binary},
        // in any case
        {"CAP.VCD", TOutputFormat::Sr, TOutputFormat::Vcd},
        {"CAP.VCD", TOutputFormat::VcdTimed, TOutputFormat::VcdTimed},
        {"a.Sr", TOutputFormat::Csv, TOutputFormat::Sr},
        {"A.TXT", TOutputFormat::Sr, TOutputFormat::Dump},
        {"a.CsV", TOutputFormat::Sr, TOutputFormat::Csv},
        {"a.BIN", TOutputFormat::Sr, TOutputFormat::Binary},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SavedFormat(c.name, c.picked), c.saved) << c.name;
}

TEST_F(SampleMenuTest, TheSavedDumpIsTheDumpButtonsFileAndANameWithoutExtensionGetsTheFilters)
{
    SetStatusScript("0x08 0x10 0x20 0x40 0x80");
    OpenForm();
    Type(form->SpinEdit2, "7");
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());
    Click(form->Button3);
    SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString((Folder() / "saved").string()));  // the first filter
    SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString((Folder() / "saved.txt").string()));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;

    const auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(Folder() / "saved.txt"), read(Folder() / "buf_data.txt"));
    EXPECT_TRUE(fs::exists(Folder() / "saved.sr")) << "the sigrok session filter's extension";
    EXPECT_FALSE(fs::exists(Folder() / "saved"));

    // The binary format's own filter: a byte a sample, the status register as read.
    SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString((Folder() / "bytes").string()),
           QString::fromUtf8("Bajt na próbkę, rejestr stanu (*.bin)"));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_EQ(read(Folder() / "bytes.bin"), std::string("\x08\x10\x20\x40\x80\x80\x80"));
    // An extension in capitals names the format as in small letters.
    SaveAs(form->SampleMenu1->SaveAction, QString::fromStdString((Folder() / "CAP.VCD").string()));
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_TRUE(read(Folder() / "CAP.VCD").starts_with("$")) << "a VCD, not a sigrok session's zip";
}

}  // namespace
