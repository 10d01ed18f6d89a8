// SPDX-License-Identifier: GPL-3.0-or-later
// Run control through the window, driven as the operator drives it: real clicks and
// keys, a simulated port playing a status script and logging every read. What a run did
// is read where it shows: the port's log, SampleBuffer, the chart and the buttons.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "dump/BufferDump.h"
#include "sampling/SampleBuffer.h"
#include "tests/support/FailingThreadCreation.h"
#include "tests/ui/FormFixture.h"
#include "widgets/TChartfx.h"
#include "widgets/TSpinEdit.h"

namespace {

using Changes = std::vector<std::string>;

// Every change of the four buttons' enabled state, as "Button1 off" or "Button2 on".
class TButtonStateLog : public QObject {
public:
    // Logs only what changes from here on, so it is created after OpenForm() to leave out changes
    // made while the window is built.
    explicit TButtonStateLog(TForm1& form)
    {
        for (QPushButton* button : {form.Button1, form.Button2, form.Button3, form.Button4})
            button->installEventFilter(this);
    }

    // Qt sends EnabledChange after the state has changed, so isEnabled() already gives the new
    // one. Setting a button to the state it has sends no event and leaves no entry.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            Changes.push_back(watched->objectName().toStdString() +
                              (static_cast<QWidget*>(watched)->isEnabled() ? " on" : " off"));
        // False lets the event go on to the button, which needs it to repaint itself.
        return false;
    }

    ::Changes Changes;
};

// A result equal to the size of the log means that no read went to another address.
std::size_t ReadsAt(const std::vector<FormTest::TPortRead>& reads, std::uint32_t address)
{
    return static_cast<std::size_t>(
        std::count_if(reads.begin(), reads.end(), [address](const auto& read) { return read.Address == address; }));
}

// --- the button states ---

using ButtonStates = FormTest;

TEST_F(ButtonStates, AWaitRunThatIsStoppedGoesThroughStartedWaitingAndBackToIdle)
{
    SetStatusScript("0x08");  // bit 3 stays 1: a wait for 0 waits until stopped
    OpenForm();
    TButtonStateLog log(*form);

    Click(form->Button1);
    // Checked before the event loop runs again, so these three changes come from the click handler
    // itself and not from a later message of the worker.
    EXPECT_EQ(log.Changes, (Changes{"Button1 off", "Button4 off", "Button3 off"})) << "started, at the click";
    ASSERT_TRUE(WaitUntil([&] { return form->Button2->isEnabled(); }));
    // The fourth entry is \"Button2 on\", the condition just waited for.
    EXPECT_EQ(log.Changes.size(), 4u) << "waiting: only the stop button came on";
    ASSERT_TRUE(WaitUntil([&] { return PortReads(11).size() > 10; })) << "the run polls the port";
    EXPECT_FALSE(SamplerThread->Finished());

    Click(form->Button2);
    ASSERT_TRUE(WaitUntilIdle());
    // The stop button goes off first. The button that started the run is the last to come back on.
    EXPECT_EQ(log.Changes, (Changes{"Button1 off", "Button4 off", "Button3 off", "Button2 on", "Button2 off",
                                    "Button3 on", "Button4 on", "Button1 on"}));
    // Stopping ends the wait, not the run: the worker still takes its full N samples, here the 500
    // that SpinEdit2 holds by default.
    EXPECT_TRUE(std::all_of(SampleBuffer, SampleBuffer + 500, [](std::uint8_t s) { return s == 0x08; }))
        << "the stop captured all 500 samples";
    // The entry after the last sample is still 0, so the run filled no more than its N.
    EXPECT_EQ(SampleBuffer[500], 0);
}

TEST_F(ButtonStates, AnImmediateRunGoesFromStartedToIdleAndNeverEnablesTheStopButton)
{
    OpenForm();
    TButtonStateLog log(*form);

    Click(form->Button4);
    EXPECT_EQ(log.Changes, (Changes{"Button4 off", "Button1 off", "Button3 off"}));
    ASSERT_TRUE(WaitUntilIdle());
    QTest::qWait(20);  // a stray request would come after the last one
    // Button4, which was clicked, goes off first and comes on last, the mirror of Button1's order
    // in a wait run.
    EXPECT_EQ(log.Changes,
              (Changes{"Button4 off", "Button1 off", "Button3 off", "Button3 on", "Button1 on", "Button4 on"}));
    // One read for each sample: an immediate run does not poll before it captures.
    EXPECT_EQ(PortReads().size(), 500u);
}

// A start whose thread the system cannot create: the handler box tells why, and the window
// is as it was before the click, ready for the next run and for its close.
class StartWithoutAThread : public FormTest, public testing::WithParamInterface<const char*> {};

TEST_P(StartWithoutAThread, LeavesTheWindowAsBeforeTheClickWithTheErrorInTheHandlerBox)
{
    OpenForm();
    auto* start = form->findChild<QPushButton*>(GetParam());
    // Armed after the window is open and right before the click, so that the failure falls on the
    // run's own thread.
    FailNextThreadCreation();
    Click(start);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Caption, "Vantrel <Kelmora>");
    // The system's text for EAGAIN, the error of a thread creation that lacks resources, closed
    // with a full stop.
    EXPECT_EQ(boxes.Boxes[0].Text, "Resource temporarily unavailable.");
    boxes.Boxes.clear();
    EXPECT_TRUE(form->Button1->isEnabled() && form->Button4->isEnabled() && form->Button3->isEnabled());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_EQ(SamplerThread, nullptr) << "no run remains";
    EXPECT_TRUE(PortReads().empty());

    Click(start);
    // Button1's run shows itself by enabling the stop button. Button4's never does that, so for it
    // the return to idle is the sign.
    ASSERT_TRUE(WaitUntil([&] { return form->Button2->isEnabled() || Idle(); })) << "the next click starts a run";
    // After Button1 the worker may still be waiting for its trigger here, so the window's
    // destruction has to end that run; a failure to do so would show as a hang.
    form.reset();  // the window's end, with a run or without, returns
}

INSTANTIATE_TEST_SUITE_P(Form1, StartWithoutAThread, testing::Values("Button1", "Button4"),
                         [](const auto& test) { return std::string(test.param); });

// --- the trigger level and the port ---

struct TLevelCase {
    const char* Name;
    bool LevelOne;    // CheckBox1
    bool WaitButton;  // Button1, else Button4
    std::vector<std::uint8_t> Samples;
    friend std::ostream& operator<<(std::ostream& out, const TLevelCase& c) { return out << c.Name; }
};

// Bit 3 reads 0, 0, 1, 0...: a wait for 0 ends at the first read, a wait for 1 at the third.
const char* const LevelScript = "0x00 0x01 0x09 0x02 0x03 0x04 0x05";

// The read that ends a wait is not itself a sample. Waiting for 0 ends on 0x00 and stores from
// 0x01 on; waiting for 1 passes 0x00 and 0x01, ends on 0x09 and stores from 0x02 on. Without a
// wait the first read, 0x00, is the first sample.
const TLevelCase LevelCases[] = {
    {"WaitForLevel0", false, true, {0x01, 0x09, 0x02}},
    {"WaitForLevel1", true, true, {0x02, 0x03, 0x04}},
    {"ImmediateUnchecked", false, false, {0x00, 0x01, 0x09}},
    {"ImmediateChecked", true, false, {0x00, 0x01, 0x09}},
};

class TriggerLevel : public FormTest, public testing::WithParamInterface<TLevelCase> {};

TEST_P(TriggerLevel, CheckBox1ChoosesTheLevelForButton1AndHasNoEffectOnButton4)
{
    const TLevelCase& level = GetParam();
    SetStatusScript(LevelScript);
    OpenForm();
    Type(form->SpinEdit2, "3");
    if (level.LevelOne)
        Click(form->CheckBox1);
    // Makes sure the click reached the box; otherwise the samples below would be judged against
    // the wrong level.
    ASSERT_EQ(form->CheckBox1->isChecked(), level.LevelOne);

    Click(level.WaitButton ? form->Button1 : form->Button4);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(std::vector<std::uint8_t>(SampleBuffer, SampleBuffer + 3), level.Samples);
}

INSTANTIATE_TEST_SUITE_P(Form1, TriggerLevel, testing::ValuesIn(LevelCases),
                         [](const auto& test) { return std::string(test.param.Name); });

struct TPortCase {
    const char* Radio;
    const char* Before;  // a different port chosen first
    std::uint16_t Base;
    std::uint32_t StatusRegister;
    friend std::ostream& operator<<(std::ostream& out, const TPortCase& c) { return out << c.Radio; }
};

// The status register is the base address plus 1. Going through another port first makes the
// second click a real change, even for 0x278, which is already selected when the window opens.
const TPortCase PortCases[] = {
    {"RadioButton1", "RadioButton3", 0x378, 0x379},
    {"RadioButton2", "RadioButton1", 0x278, 0x279},
    {"RadioButton3", "RadioButton2", 0x3BC, 0x3BD},
};

class PortChoice : public FormTest, public testing::WithParamInterface<TPortCase> {};

TEST_P(PortChoice, ARunReadsTheStatusRegisterOfThePortChosen)
{
    const TPortCase& port = GetParam();
    OpenForm();
    Click(form->findChild<QRadioButton*>(port.Before));
    Click(form->findChild<QRadioButton*>(port.Radio));
    EXPECT_TRUE(form->findChild<QRadioButton*>(port.Radio)->isChecked());
    // The click alone sets the base address; no run is needed for it.
    EXPECT_EQ(PortBase, port.Base);

    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());
    const auto reads = PortReads();
    EXPECT_EQ(reads.size(), 500u);
    // Together with the count of 500 above, this shows that the whole run stayed on the chosen
    // port.
    EXPECT_EQ(ReadsAt(reads, port.StatusRegister), reads.size());
}

INSTANTIATE_TEST_SUITE_P(Form1, PortChoice, testing::ValuesIn(PortCases),
                         [](const auto& test) { return std::string(test.param.Radio); });

// --- the fields, read at the click ---

enum class TEntry { Typed, Pasted };

struct TFieldCase {
    const char* Name;
    const char* Field;
    TEntry Entry;
    const char* Keys;
    const char* TextAfterTheClick;
};

// With an immediate run, every port read is a sample: the reads count N.
struct TSampleCountCase {
    TFieldCase Field;
    std::size_t SampleCount;
    friend std::ostream& operator<<(std::ostream& out, const TSampleCountCase& c) { return out << c.Field.Name; }
};

// The field's range is 1 to 65535. 70000 is corrected in the field itself, while 99999999999,
// beyond the 32-bit maximum of 2147483647, keeps its text and still gives a run of one sample.
// \"$10\" is hexadecimal, so 16 samples, and its text stays as entered.
const TSampleCountCase SampleCountCases[] = {
    {{"ZeroBecomesOne", "SpinEdit2", TEntry::Typed, "0", "1"}, 1},
    {{"AboveTheRangeBecomes65535", "SpinEdit2", TEntry::Typed, "70000", "65535"}, 65535},
    {{"BelowTheRangeBecomesOne", "SpinEdit2", TEntry::Typed, "-3", "1"}, 1},
    {{"DollarReadsHexadecimal", "SpinEdit2", TEntry::Pasted, "$10", "$10"}, 16},
    {{"LeadingBlanksAndPlusAreRead", "SpinEdit2", TEntry::Pasted, " +12", " +12"}, 12},
    {{"TooLongForThirtyTwoBitsReadsMinValueAndStays", "SpinEdit2", TEntry::Typed, "99999999999", "99999999999"}, 1},
    {{"ALetterAndEnterAreDropped", "SpinEdit2", TEntry::Typed, "1a2\r", "12"}, 12},
};

void Enter(TSpinEdit* field, const TFieldCase& entry)
{
    const QString keys = QString::fromUtf8(entry.Keys);
    if (entry.Entry == TEntry::Typed)
        FormTest::Type(field, keys);
    else
        FormTest::Paste(field, keys);
}

class SampleCountField : public FormTest, public testing::WithParamInterface<TSampleCountCase> {};

TEST_P(SampleCountField, TheClickBringsTheFieldIntoRangeAndTheRunTakesItsValue)
{
    const TSampleCountCase& sampleCount = GetParam();
    OpenForm();
    auto* field = form->findChild<TSpinEdit*>(sampleCount.Field.Field);
    Enter(field, sampleCount.Field);
    // One case types Enter after the digits; no run may have come from it before the button is
    // clicked.
    ASSERT_TRUE(SamplerThread == nullptr) << "Enter started nothing";

    // A real click moves the focus out of the field, and that is when its text is brought into
    // range. The text can therefore be checked at once, before the run ends.
    Click(form->Button4);
    EXPECT_EQ(field->Text().toStdString(), sampleCount.Field.TextAfterTheClick);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(PortReads().size(), sampleCount.SampleCount);
}

INSTANTIATE_TEST_SUITE_P(Form1, SampleCountField, testing::ValuesIn(SampleCountCases),
                         [](const auto& test) { return std::string(test.param.Field.Name); });

// A wait for 0 on bit b ends at read b - 1 of this script; then come N samples.
const char* const TriggerBitScript = "0xF8 0xF0 0xE8 0xD8 0xB8 0x78 0x00";

struct TTriggerBitCase {
    TFieldCase Field;
    int TriggerBit;
    friend std::ostream& operator<<(std::ostream& out, const TTriggerBitCase& c) { return out << c.Field.Name; }
};

// Each of the script's first values from 0xF0 to 0x78 has just one of bits 3 to 7 at 0, so the
// number of reads tells which bit was watched. Bit 3 falls at the second read (0xF0), bit 5 at the
// fourth (0xD8) and bit 7 at the sixth (0x78).
const TTriggerBitCase TriggerBitCases[] = {
    {{"EmptyRunsWithBit3AndStaysEmpty", "SpinEdit3", TEntry::Typed, "", ""}, 3},
    {{"AboveTheRangeBecomes7", "SpinEdit3", TEntry::Typed, "9", "7"}, 7},
    {{"BelowTheRangeBecomes3", "SpinEdit3", TEntry::Typed, "0", "3"}, 3},
    {{"InTheRangeIsKept", "SpinEdit3", TEntry::Typed, "5", "5"}, 5},
};

class TriggerBitField : public FormTest, public testing::WithParamInterface<TTriggerBitCase> {};

TEST_P(TriggerBitField, TheClickBringsTheFieldIntoRangeAndTheWaitWatchesThatBit)
{
    const TTriggerBitCase& bit = GetParam();
    SetStatusScript(TriggerBitScript);
    OpenForm();
    Type(form->SpinEdit2, "2");
    Enter(form->SpinEdit3, bit.Field);

    Click(form->Button1);
    EXPECT_EQ(form->SpinEdit3->Text().toStdString(), bit.Field.TextAfterTheClick);
    ASSERT_TRUE(WaitUntilIdle());
    // The polls, including the one that ends the wait, plus the two samples: bit 5 gives 4 + 2 = 6
    // reads, bit 7 gives 6 + 2 = 8.
    EXPECT_EQ(PortReads().size(), static_cast<std::size_t>(bit.TriggerBit - 1 + 2));
}

INSTANTIATE_TEST_SUITE_P(Form1, TriggerBitField, testing::ValuesIn(TriggerBitCases),
                         [](const auto& test) { return std::string(test.param.Field.Name); });

using StartWithoutFocusChange = FormTest;

TEST_F(StartWithoutFocusChange, StillRunsWithValuesInTheFieldsRanges)
{
    SetStatusScript(TriggerBitScript);
    OpenForm();
    // SetText() and click() involve neither keyboard nor mouse, so the focus never leaves a field
    // and both texts are still out of range when the run starts.
    form->SpinEdit2->SetText(QStringLiteral("70000"));
    form->SpinEdit3->SetText(QStringLiteral("9"));
    form->Button1->click();  // no focus change: nothing has brought the fields into range
    ASSERT_TRUE(WaitUntilIdle());
    // The start limits the values on its own: 9 becomes bit 7, seen at the sixth read, and 70000
    // becomes 65535, together 65541 reads.
    EXPECT_EQ(PortReads().size(), static_cast<std::size_t>(7 - 1 + 65535)) << "bit 7, then 65535 samples";
    // The limit applies to the run's values only; the text stays as it was set.
    EXPECT_EQ(form->SpinEdit2->Text().toStdString(), "70000");
}

using IntervalField = FormTest;

TEST_F(IntervalField, TheRunSpacesItsSamplesByTheIntervalRead)
{
    OpenForm();
    Paste(form->SpinEdit1, "$3E8");  // 1000 microseconds
    Type(form->SpinEdit2, "4");
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());
    const auto reads = PortReads();
    // Four reads make three gaps. With fewer, the loop below would check less or nothing, so the
    // test stops here.
    ASSERT_EQ(reads.size(), 4u);
    // Only a lower bound is checked, as a busy system may delay a sample further. 1000
    // microseconds are 1'000'000 ns.
    for (std::size_t i = 1; i < reads.size(); ++i)
        EXPECT_GE(reads[i].TimeNs - reads[i - 1].TimeNs, 1'000'000) << "between samples " << i - 1 << " and " << i;
}

using RunParameters = FormTest;

TEST_F(RunParameters, AreFixedAtTheClickWhateverTheFieldsAndThePortBecomeDuringTheRun)
{
    OpenForm();
    Type(form->SpinEdit2, "3");
    Click(form->Button1);
    // The run has begun to wait before anything is altered, so the changes below come too late to
    // be its start values.
    ASSERT_TRUE(WaitUntil([&] { return form->Button2->isEnabled(); }));

    Type(form->SpinEdit2, "7");
    Click(form->RadioButton1);
    Click(form->CheckBox1);  // a wait for 1 would end at once on 0x08
    ASSERT_TRUE(WaitUntil([&] { return PortReads(11).size() > 10; }));
    EXPECT_FALSE(SamplerThread->Finished()) << "still waiting for 0";
    Click(form->Button2);
    ASSERT_TRUE(WaitUntilIdle());

    // Three samples of 8 and then a 0: the 7 typed during the run would have filled the fourth
    // entry as well.
    EXPECT_EQ(std::vector<std::uint8_t>(SampleBuffer, SampleBuffer + 4), (std::vector<std::uint8_t>{8, 8, 8, 0}));
    const auto reads = PortReads();
    // 0x279 belongs to port 0x278, selected at the start, although RadioButton1 has since chosen
    // 0x378.
    EXPECT_EQ(ReadsAt(reads, 0x279), reads.size());
}

// --- the chart and the dump ---

struct TChartCase {
    const char* SampleCount;
    double ChartedSamples;
    friend std::ostream& operator<<(std::ostream& out, const TChartCase& c) { return out << "N = " << c.SampleCount; }
};

class ChartAfterARun : public FormTest, public testing::WithParamInterface<TChartCase> {};

// The trace ends at an x equal to the number of charted samples: 3 for a run of 3, but 999 for a
// run of 1500.
TEST_P(ChartAfterARun, ShowsTheFirstSamplesOfTheRunUpTo999)
{
    SetStatusScript("0x08 0x00");  // /ERROR at 1 for the first sample only
    OpenForm();
    Type(form->SpinEdit2, GetParam().SampleCount);
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());
    // The chart may still have a redraw to do when the run is over, and the steps are read only
    // after it.
    ASSERT_TRUE(WaitUntil([&] { return !form->Chartfx1->RedrawPending(); }));
    const QPolygonF& error = form->Chartfx1->Steps(0);
    ASSERT_FALSE(error.isEmpty());
    EXPECT_EQ(error.last().x(), GetParam().ChartedSamples);
    // Lane 0 is /ERROR, bit 3 of the status. The first sample, 0x08, lifts it by 1.0 above the
    // lane's floor, and the 0x00 samples that follow leave it on the floor.
    EXPECT_EQ(error.first().y(), TChartfx::LaneFloor(0) + 1.0);
    EXPECT_EQ(error.last().y(), TChartfx::LaneFloor(0));
}

INSTANTIATE_TEST_SUITE_P(Form1, ChartAfterARun, testing::Values(TChartCase{"3", 3}, TChartCase{"1500", 999}),
                         [](const auto& test) { return std::string("N") + test.param.SampleCount; });

using DumpButton = FormTest;

TEST_F(DumpButton, WritesTheBufferOfTheLastRunAndAFailureShowsTheHandlerBoxAndTheWindowGoesOn)
{
    SetStatusScript("0xB8");
    OpenForm();
    Type(form->SpinEdit2, "2");
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());

    std::filesystem::create_directory(Folder() / DumpFileName);  // nothing can replace a folder
    // The target name is taken by a folder, so the dump fails, and the error must end in a box
    // instead of leaving the click handler.
    Click(form->Button3);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Caption, "Vantrel <Kelmora>");
    EXPECT_EQ(boxes.Boxes[0].Text.back(), '.');
    boxes.Boxes.clear();

    std::filesystem::remove(Folder() / DumpFileName);
    // The same window tries again once the folder is gone, which shows that the failed dump left
    // the button working.
    Click(form->Button3);
    EXPECT_TRUE(boxes.Boxes.empty());
    std::ifstream dump(Folder() / DumpFileName);
    std::vector<std::string> lines;
    for (std::string line; std::getline(dump, line);)
        lines.push_back(line);
    // Stops the test on a short file, as the lines are indexed below.
    ASSERT_EQ(lines.size(), 65536u);
    // The value comes first, then its bits from 7 down to 3: 184 is 0xB8, binary 10111000, so 1 0
    // 1 1 1. std::getline() removes only the line feed, so the carriage return that precedes it in
    // the file remains.
    EXPECT_EQ(lines[1], "184 1 0 1 1 1\r");
    EXPECT_EQ(lines[2], "184 1 0 1 1 1\r");
    // The run took two samples, so the third entry is still 0; the dump covers the buffer beyond
    // the run's own samples.
    EXPECT_EQ(lines[3], "0 0 0 0 0 0\r");
}

}  // namespace
