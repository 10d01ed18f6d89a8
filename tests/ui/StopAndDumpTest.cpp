// SPDX-License-Identifier: GPL-3.0-or-later
// The stop button in every phase of a run, and the dump, which never starts while a run is
// going: neither by the mouse nor by Space or Enter on whatever control has the focus.

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "dump/BufferDump.h"
#include "sampling/SampleBuffer.h"
#include "tests/ui/FormFixture.h"
#include "widgets/TSpinEdit.h"

namespace {

const char* const LongestInterval = "50000000";  // a run then stays in its first delay

// --- the stop button ---

using StopInEveryPhase = FormTest;

TEST_F(StopInEveryPhase, BeforeAnyRunAndDuringAnImmediateRunItIsDisabledAndChangesNothing)
{
    OpenForm();
    Click(form->Button2);
    EXPECT_EQ(SamplerThread, nullptr);

    Type(form->SpinEdit1, LongestInterval);
    Click(form->Button4);
    ASSERT_TRUE(WaitUntil([&] { return PortReads().size() == 1; })) << "the first sample, then its delay";
    EXPECT_FALSE(form->Button2->isEnabled());
    Click(form->Button2);
    EXPECT_FALSE(SamplerThread->StopRequested.load());
    EXPECT_FALSE(SamplerThread->Finished());
}

TEST_F(StopInEveryPhase, WhileWaitingItEndsTheWaitAndTheRunSamplesAllItsSamples)
{
    OpenForm();  // bit 3 stays 1: the wait for 0 lasts until the stop
    Type(form->SpinEdit2, "3");
    Click(form->Button1);
    ASSERT_TRUE(WaitUntil([&] { return form->Button2->isEnabled() && PortReads(11).size() > 10; }));
    Click(form->Button2);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(std::vector<std::uint8_t>(SampleBuffer, SampleBuffer + 4), (std::vector<std::uint8_t>{8, 8, 8, 0}));
}

TEST_F(StopInEveryPhase, WhileSamplingAfterAWaitItStaysEnabledAndChangesNothing)
{
    OpenForm();
    Type(form->SpinEdit1, LongestInterval);
    Click(form->Button1);
    ASSERT_TRUE(WaitUntil([&] { return form->Button2->isEnabled(); }));
    Click(form->Button2);  // the wait ends; the first sample comes, then its long delay
    std::size_t readsInTheDelay = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::size_t before = PortReads().size();
        QTest::qWait(50);
        readsInTheDelay = PortReads().size();
        return readsInTheDelay == before;
    })) << "the wait is over";

    ASSERT_TRUE(form->Button2->isEnabled()) << "enabled until the run has finished";
    Click(form->Button2);
    QTest::qWait(50);
    EXPECT_EQ(PortReads().size(), readsInTheDelay) << "still in the first delay";
    EXPECT_FALSE(SamplerThread->Finished());
}

TEST_F(StopInEveryPhase, AfterTheRunItIsDisabledAndTheNextRunIsUntouched)
{
    OpenForm();
    Type(form->SpinEdit2, "2");
    Click(form->Button4);
    ASSERT_TRUE(WaitUntilIdle());
    Click(form->Button2);
    Click(form->CheckBox1);  // a wait for 1 on 0x08 ends at once
    Click(form->Button1);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_FALSE(SamplerThread->StopRequested.load()) << "the run's own flag, cleared at its start";
    EXPECT_EQ(PortReads().size(), 2u + 1u + 2u);
}

// --- no dump during a run ---

// A control's name, or that of the spin field whose text field it is.
std::string NameOf(const QWidget* control)
{
    const QString name =
        control->objectName().isEmpty() ? control->parentWidget()->objectName() : control->objectName();
    return name.toStdString();
}

struct TRunCase {
    const char* Name;
    const char* Start;  // the start button
    friend std::ostream& operator<<(std::ostream& out, const TRunCase& c) { return out << c.Name; }
};

class NoDumpDuringARun : public FormTest, public testing::WithParamInterface<TRunCase> {};

TEST_P(NoDumpDuringARun, NeitherByTheMouseNorBySpaceOrEnterOnWhateverHasTheFocus)
{
    OpenForm();
    Type(form->SpinEdit1, LongestInterval);
    Click(form->findChild<QPushButton*>(GetParam().Start));
    ASSERT_TRUE(WaitUntil([&] { return !PortReads(1).empty(); })) << "the run has begun";
    const TThreadMy* run = SamplerThread.get();

    Click(form->Button3);
    // Every control the keyboard reaches, once round the focus chain from where it stands,
    // and then every button that can take the focus at all.
    const auto pressKeys = [](QWidget* focus) {
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(focus, key);
    };
    std::vector<std::string> reached;
    QWidget* const first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    for (QWidget* focus = first; reached.size() < 40;) {
        reached.push_back(NameOf(focus));
        pressKeys(focus);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focus = QApplication::focusWidget();
        if (focus == first)
            break;
    }
    EXPECT_GE(reached.size(), 5u) << "the focus went round the window: the three fields, CheckBox1 and the port";
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        button->setFocus(Qt::TabFocusReason);
        if (button->hasFocus()) {
            reached.push_back(NameOf(button));
            pressKeys(button);
        }
    }
    EXPECT_EQ(std::count(reached.begin(), reached.end(), "Button3"), 0) << "the dump button took the focus";

    QTest::qWait(20);
    EXPECT_FALSE(std::filesystem::exists(Folder() / DumpFileName));
    EXPECT_EQ(SamplerThread.get(), run) << "no other run started";
    EXPECT_FALSE(run->Finished());
    EXPECT_FALSE(form->Button3->isEnabled());
    boxes.Boxes.clear();  // none is expected; a key the fields drop only beeps
}

INSTANTIATE_TEST_SUITE_P(Form1, NoDumpDuringARun,
                         testing::Values(TRunCase{"Immediate", "Button4"}, TRunCase{"Wait", "Button1"}),
                         [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
