// SPDX-License-Identifier: GPL-3.0-or-later
// The numeric spin field on Qt's offscreen platform, driven by real key presses, mouse
// presses and focus changes: how its text reads, when it is brought into range, what
// typing it takes, and how its buttons and arrow keys step.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "tests/support/PrivateRuntimeDir.h"
#include "tests/support/WaitUntil.h"
#include "widgets/TSpinEdit.h"

namespace {

// Drives TSpinEdit fields with synthetic key, mouse and focus events and compares the resulting
// text, the value and the count of KeyRejected signals with expected ones. SpinWindow supplies the
// window, and a test using it must call Build first, because the range differs between tests. The
// parameterised fixtures add only a case type to it, and their tables hold the expected results.
// SetText puts in text that key presses could not, while Type goes through the field's key
// handling. The tests rely on the default locale that main sets before the application object
// exists, so a test that changes it has to put it back.
constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

// A window with a spin field, a second field and a push button, all able to take the focus.
class SpinWindow : public ::testing::Test {
protected:
    // Must run before a test touches spin, other or button, which are null until then. The focus
    // ends up in spin's inner line edit, where the key presses are sent. A failed ASSERT here
    // returns from Build only; the calling test goes on.
    void Build(std::int32_t minValue, std::int32_t maxValue, std::int32_t value)
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        spin = new TSpinEdit(minValue, maxValue, value, window.get());
        other = new TSpinEdit(0, 100, 50, window.get());
        button = new QPushButton("Start", window.get());
        layout->addWidget(spin);
        layout->addWidget(other);
        layout->addWidget(button);
        window->show();
        window->activateWindow();
        // A widget reports hasFocus() only while its window is the active one, so activation is
        // awaited before the focus is set and checked.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        spin->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(Edit(spin)->hasFocus());
    }

    // Searches the field's descendants, so it depends on the field holding a QLineEdit; the result
    // is null if it holds none.
    static QLineEdit* Edit(TSpinEdit* field) { return field->findChild<QLineEdit*>(); }

    // Tells the two step buttons apart by their arrow type alone, and returns null when none
    // carries the wanted arrow.
    static QToolButton* StepButton(TSpinEdit* field, Qt::ArrowType arrow)
    {
        for (QToolButton* candidate : field->findChildren<QToolButton*>())
            if (candidate->arrowType() == arrow)
                return candidate;
        return nullptr;
    }

    // Replaces the field's text by typing, as the operator does.
    void Type(const QString& text)
    {
        // Selects everything, so that the single Backspace below empties the field whatever its
        // length. The new text then arrives key by key, and characters the field rejects would not
        // appear in it.
        QTest::keyClick(Edit(spin), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(Edit(spin), Qt::Key_Backspace);
        QTest::keyClicks(Edit(spin), text);
    }

    // Owns the three widgets below through Qt's parent relation; the raw pointers are valid only
    // as long as it lives.
    std::unique_ptr<QWidget> window;
    TSpinEdit* spin = nullptr;
    TSpinEdit* other = nullptr;
    QPushButton* button = nullptr;
};

// --- reading ---------------------------------------------------------------------------

struct ReadCase {
    // UTF-8, since one case uses full-width digits; hence fromUtf8 in the test.
    const char* text;
    std::int32_t value;  // as read by a field of range 1..65535
};

// GoogleTest finds this by argument-dependent lookup and prints the case with it in failure
// messages, instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const ReadCase& c)
{
    return out << '"' << c.text << '"';
}

// Uses WithParamInterface rather than TestWithParam, because SpinWindow already brings in
// ::testing::Test and a second copy of that base would be ambiguous.
class SpinReading : public SpinWindow, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SpinReading, ReadsTheTextWithoutClampingOrRewritingIt)
{
    // No case expects 500, so a SetText that changed nothing would fail the value check.
    Build(1, 65535, 500);
    const QString text = QString::fromUtf8(GetParam().text);
    spin->SetText(text);
    // Value() is called before the text is compared, so the next check also shows that reading
    // does not rewrite the text.
    EXPECT_EQ(spin->Value(), GetParam().value);
    EXPECT_EQ(spin->Text(), text);
}

// Leading spaces, then an optional sign, then decimal digits or $ with hex digits: "-$10" is
// -(1*16) = -16. The range plays no part in reading, so "70000" gives 70000 despite the maximum of
// 65535. "-$80000000" is exactly Int32Min and still fits.
INSTANTIATE_TEST_SUITE_P(Numbers, SpinReading,
                         ::testing::Values(ReadCase{"12", 12}, ReadCase{" +12", 12}, ReadCase{"   -7", -7},
                                           ReadCase{"0012", 12}, ReadCase{"-0", 0}, ReadCase{"$10", 16},
                                           ReadCase{"$ff", 255}, ReadCase{"$Ff", 255}, ReadCase{"-$10", -16},
                                           ReadCase{"+$1F", 31}, ReadCase{"0", 0}, ReadCase{"70000", 70000},
                                           ReadCase{"2147483647", Int32Max}, ReadCase{"-2147483648", Int32Min},
                                           ReadCase{"$7FFFFFFF", Int32Max}, ReadCase{"-$80000000", Int32Min}));

// All of these fall back to the minimum, 1. The sign must come before the $, and trailing spaces
// or a leading tab spoil the number. Overflow neither wraps nor saturates: "2147483648" is one
// above Int32Max and gives 1, and "$FFFFFFFF" gives 1, not -1.
INSTANTIATE_TEST_SUITE_P(NoNumberReadsAsMinValue, SpinReading,
                         ::testing::Values(ReadCase{"", 1}, ReadCase{"   ", 1}, ReadCase{"+", 1}, ReadCase{"-", 1},
                                           ReadCase{"$", 1}, ReadCase{"-$", 1}, ReadCase{"$-10", 1}, ReadCase{"12 ", 1},
                                           ReadCase{"1a", 1}, ReadCase{"- 7", 1}, ReadCase{"+-7", 1},
                                           ReadCase{"1,5", 1}, ReadCase{"1.5", 1}, ReadCase{"\t5", 1},
                                           ReadCase{"0x10", 1}, ReadCase{"$10g", 1}, ReadCase{"１２", 1},
                                           ReadCase{"99999999999", 1}, ReadCase{"2147483648", 1},
                                           ReadCase{"-2147483649", 1}, ReadCase{"$80000000", 1},
                                           ReadCase{"$FFFFFFFF", 1}, ReadCase{"$100000000", 1}));

// --- focus loss --------------------------------------------------------------------------

struct FocusLossCase {
    std::int32_t minValue, maxValue;
    const char* text;
    // Can disagree with valueAfter: "x" in 3..7 stays "x" while the value reads as 3.
    const char* textAfter;
    std::int32_t valueAfter;
};

std::ostream& operator<<(std::ostream& out, const FocusLossCase& c)
{
    return out << '"' << c.text << "\" in " << c.minValue << ".." << c.maxValue;
}

class SpinFocusLoss : public SpinWindow, public ::testing::WithParamInterface<FocusLossCase> {};

// The click handler runs after the field has lost the focus to the button.
TEST_P(SpinFocusLoss, AButtonsClickHandlerSeesTheFieldBroughtIntoRange)
{
    const FocusLossCase& c = GetParam();
    Build(c.minValue, c.maxValue, c.minValue);
    spin->SetText(QString::fromUtf8(c.text));
    QString textSeen;
    // No case expects 0, so a click that never reached the handler fails the value check, even
    // where the expected text is empty.
    std::int32_t valueSeen = 0;
    // Captures locals by reference, which holds because mouseClick delivers the press and release,
    // and so the signal, before it returns.
    QObject::connect(button, &QPushButton::clicked, [&] {
        textSeen = spin->Text();
        valueSeen = spin->Value();
    });
    // The press moves the focus to the button and the release emits clicked, so the field's
    // focus-loss handling has run by the time the handler reads it.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(textSeen, QString::fromUtf8(c.textAfter));
    EXPECT_EQ(valueSeen, c.valueAfter);
}

// A corrected value is written in plain decimal: "$20000" is 131072, above 65535, and becomes
// "65535". A number already in range keeps its spelling, such as " +12". "99999999999" does not
// fit 32 bits, so it counts as no number and its text stays, though it is far above the maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpinFocusLoss,
    ::testing::Values(FocusLossCase{1, 65535, "0", "1", 1}, FocusLossCase{1, 65535, "70000", "65535", 65535},
                      FocusLossCase{1, 65535, "-$10", "1", 1}, FocusLossCase{1, 65535, "$20000", "65535", 65535},
                      FocusLossCase{1, 65535, "-2147483648", "1", 1},
                      FocusLossCase{0, 50000000, "2147483647", "50000000", 50000000},
                      // in range, or no number: left as typed
                      FocusLossCase{1, 65535, " +12", " +12", 12}, FocusLossCase{1, 65535, "$10", "$10", 16},
                      FocusLossCase{3, 7, "", "", 3}, FocusLossCase{3, 7, "x", "x", 3},
                      FocusLossCase{1, 65535, "99999999999", "99999999999", 1}));

TEST_F(SpinWindow, TypedZeroBecomesOneWhenTabbingAway)
{
    Build(1, 65535, 500);
    Type("0");
    QTest::keyClick(Edit(spin), Qt::Key_Tab);
    // Without this the text check could fail merely because Tab never left the field.
    ASSERT_FALSE(Edit(spin)->hasFocus());
    EXPECT_EQ(spin->Text(), "1");
}

TEST_F(SpinWindow, SwitchingToAnotherWindowIsNotLeavingTheField)
{
    Build(1, 65535, 500);
    Type("0");
    // The main window loses activation here, but within that window the field remains the focus
    // widget, so the out-of-range "0" has to survive.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    EXPECT_EQ(spin->Text(), "0");
}

TEST_F(SpinWindow, SetValueBringsTheValueIntoRangeAndWritesIt)
{
    Build(1, 65535, 500);
    spin->SetValue(0);
    EXPECT_EQ(spin->Text(), "1");
    // 2147483648 does not fit 32 bits. Narrowed before the range check it would turn into
    // -2147483648 and end at "1" instead of "65535".
    spin->SetValue(std::int64_t{Int32Max} + 1);
    EXPECT_EQ(spin->Text(), "65535");
    spin->SetValue(1234);
    EXPECT_EQ(spin->Text(), "1234");
}

// Needs no window, focus or event: the constructor itself limits the value, so 60000000 in
// 0..50000000 already reads "50000000".
TEST(SpinDesign, TheDesignedValueIsBroughtIntoRange)
{
    EXPECT_EQ(TSpinEdit(3, 7, 3).Text(), "3");
    EXPECT_EQ(TSpinEdit(1, 65535, 0).Text(), "1");
    EXPECT_EQ(TSpinEdit(0, 50000000, 60000000).Text(), "50000000");
}

// --- typing ------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* textAfter;  // typed into "12" with the cursor at its end
    // True when the key must raise KeyRejected exactly once, although a key click is both a press
    // and a release.
    bool rejected;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c)
{
    return out << c.name;
}

class SpinTyping : public SpinWindow, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SpinTyping, TakesOnlyDigitsSignsTheDecimalSeparatorAndControlKeys)
{
    const KeyCase& c = GetParam();
    Build(1, 65535, 12);
    // Puts the cursor behind "12" with nothing selected; otherwise the digit 7 could land
    // elsewhere or replace the text instead of giving "127".
    Edit(spin)->end(false);
    QSignalSpy rejections(spin, &TSpinEdit::KeyRejected);
    QTest::keyClick(Edit(spin), c.key, c.modifiers);
    EXPECT_EQ(spin->Text(), QString::fromUtf8(c.textAfter));
    EXPECT_EQ(rejections.count(), c.rejected ? 1 : 0);
}

// The filter looks at single keys, not at the number they form: "12+" is accepted although it
// reads as no number. The dollar key is rejected although "$10" can be read, so hex text enters by
// SetText or pasting. The comma is rejected because the C locale's separator is the point.
INSTANTIATE_TEST_SUITE_P(Keys, SpinTyping,
                         ::testing::Values(KeyCase{"digit", Qt::Key_7, {}, "127", false},
                                           KeyCase{"plus", Qt::Key_Plus, {}, "12+", false},
                                           KeyCase{"minus", Qt::Key_Minus, {}, "12-", false},
                                           KeyCase{"C_locale_decimal_point", Qt::Key_Period, {}, "12.", false},
                                           KeyCase{"backspace", Qt::Key_Backspace, {}, "1", false},
                                           KeyCase{"escape", Qt::Key_Escape, {}, "12", false},
                                           KeyCase{"left_arrow", Qt::Key_Left, {}, "12", false},
                                           KeyCase{"home", Qt::Key_Home, {}, "12", false},
                                           KeyCase{"shift", Qt::Key_Shift, {}, "12", false},
                                           KeyCase{"select_all", Qt::Key_A, Qt::ControlModifier, "12", false},
                                           KeyCase{"letter", Qt::Key_A, {}, "12", true},
                                           KeyCase{"capital_letter", Qt::Key_A, Qt::ShiftModifier, "12", true},
                                           KeyCase{"space", Qt::Key_Space, {}, "12", true},
                                           KeyCase{"dollar", Qt::Key_Dollar, {}, "12", true},
                                           KeyCase{"comma", Qt::Key_Comma, {}, "12", true},
                                           KeyCase{"return", Qt::Key_Return, {}, "12", true},
                                           KeyCase{"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier, "12", true}));

TEST_F(SpinWindow, TheDecimalSeparatorIsTheLocales)
{
    // Polish writes decimals with a comma, so the roles swap: the comma goes in, giving "12,", and
    // the point is the one rejection.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    Build(1, 65535, 12);
    Edit(spin)->end(false);
    QSignalSpy rejections(spin, &TSpinEdit::KeyRejected);
    QTest::keyClick(Edit(spin), Qt::Key_Comma);
    QTest::keyClick(Edit(spin), Qt::Key_Period);
    // The default locale is process-wide; left Polish, it would break later tests that expect the
    // point to be accepted.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(spin->Text(), "12,");
    EXPECT_EQ(rejections.count(), 1);
}

TEST_F(SpinWindow, DeleteCutAndPasteKeepWorking)
{
    Build(1, 65535, 123);
    QSignalSpy rejections(spin, &TSpinEdit::KeyRejected);
    Edit(spin)->home(false);
    QTest::keyClick(Edit(spin), Qt::Key_Delete);
    EXPECT_EQ(spin->Text(), "23");
    QTest::keyClick(Edit(spin), Qt::Key_A, Qt::ControlModifier);
    // Cutting puts "23" on the clipboard, which the paste below brings back. The zero rejections
    // at the end show that Ctrl+X and Ctrl+V are not treated as typed letters.
    QTest::keyClick(Edit(spin), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(spin->Text(), "");
    QTest::keyClick(Edit(spin), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(spin->Text(), "23");
    EXPECT_EQ(rejections.count(), 0);
}

// Pasting is not typing: what the clipboard holds goes in as it is.
TEST_F(SpinWindow, PastedTextIsNotFiltered)
{
    Build(1, 65535, 12);
    // Typed, the $ and the F would be rejected; pasted, they stay, and the value is 1*16 + 15 =
    // 31.
    QApplication::clipboard()->setText("$1F");
    QTest::keyClick(Edit(spin), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Edit(spin), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(spin->Text(), "$1F");
    EXPECT_EQ(spin->Value(), 31);
}

// --- stepping ----------------------------------------------------------------------------

struct StepCase {
    const char* text;
    Qt::Key key;
    const char* textAfter;  // in a field of range 1..65535
};

std::ostream& operator<<(std::ostream& out, const StepCase& c)
{
    // Anything but Key_Up prints as "down", so a case with a third key would need more here.
    return out << '"' << c.text << "\" " << (c.key == Qt::Key_Up ? "up" : "down");
}

class SpinArrowKeys : public SpinWindow, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SpinArrowKeys, StepByOneAndBringTheResultIntoRange)
{
    const StepCase& c = GetParam();
    Build(1, 65535, 1);
    spin->SetText(QString::fromUtf8(c.text));
    QSignalSpy rejections(spin, &TSpinEdit::KeyRejected);
    QTest::keyClick(Edit(spin), c.key);
    EXPECT_EQ(spin->Text(), QString::fromUtf8(c.textAfter));
    EXPECT_EQ(rejections.count(), 0);
}

// A step reads the value, adds or subtracts one, then limits the result: "70000" down is 69999,
// then "65535". Text without a number starts from the minimum, so "abc" up is 1 + 1 = "2", and ""
// down is 0, then "1". The result is written in decimal, "$10" down giving "15". The last case
// steps past Int32Max, so the sum must not wrap.
INSTANTIATE_TEST_SUITE_P(Cases, SpinArrowKeys,
                         ::testing::Values(StepCase{"500", Qt::Key_Up, "501"}, StepCase{"500", Qt::Key_Down, "499"},
                                           StepCase{" +12", Qt::Key_Up, "13"}, StepCase{"$10", Qt::Key_Down, "15"},
                                           StepCase{"65535", Qt::Key_Up, "65535"}, StepCase{"1", Qt::Key_Down, "1"},
                                           StepCase{"0", Qt::Key_Up, "1"}, StepCase{"70000", Qt::Key_Down, "65535"},
                                           StepCase{"abc", Qt::Key_Up, "2"}, StepCase{"", Qt::Key_Down, "1"},
                                           StepCase{"2147483647", Qt::Key_Up, "65535"}));

TEST_F(SpinWindow, AClickOnAStepButtonStepsOnceAndLeavesTheFocusInTheField)
{
    Build(1, 65535, 500);
    QTest::mouseClick(StepButton(spin, Qt::UpArrow), Qt::LeftButton);
    EXPECT_EQ(spin->Value(), 501);
    QTest::mouseClick(StepButton(spin, Qt::DownArrow), Qt::LeftButton);
    QTest::mouseClick(StepButton(spin, Qt::DownArrow), Qt::LeftButton);
    EXPECT_EQ(spin->Value(), 499);
    EXPECT_TRUE(Edit(spin)->hasFocus());
}

TEST_F(SpinWindow, PressingAnotherFieldsStepButtonMovesTheFocusThereFirst)
{
    Build(1, 65535, 500);
    Type("0");
    // One press has two effects: spin loses the focus and its "0" becomes "1", and the other field
    // gains the focus and steps from 50 to 51.
    QTest::mouseClick(StepButton(other, Qt::UpArrow), Qt::LeftButton);
    EXPECT_EQ(spin->Text(), "1");
    EXPECT_EQ(other->Value(), 51);
    EXPECT_TRUE(Edit(other)->hasFocus());
}

TEST_F(SpinWindow, AHeldButtonStepsAtOnceThenAfterTheDelayThenAtTheInterval)
{
    Build(1, 65535, 100);
    QToolButton* up = StepButton(spin, Qt::UpArrow);
    EXPECT_EQ(up->autoRepeatDelay(), 400);
    EXPECT_EQ(up->autoRepeatInterval(), 100);

    // When each step happened, in ms after the press.
    std::vector<qint64> steps;
    QElapsedTimer sincePress;
    // Counts steps through text changes, which works because 100 is far from both limits; at a
    // limit a step would leave the text as it is.
    QObject::connect(Edit(spin), &QLineEdit::textChanged, [&] { steps.push_back(sincePress.elapsed()); });
    // Started before the press, since the first step happens inside the mousePress call.
    sincePress.start();
    QTest::mousePress(up, Qt::LeftButton);
    // No event loop has run since the press, so this step comes from the press itself and not from
    // a timer.
    ASSERT_EQ(spin->Value(), 101);
    // From 100, reaching 104 takes the press and three repeats, hence the four recorded steps
    // required below.
    ASSERT_TRUE(WaitUntil([&] { return spin->Value() >= 104; }));
    QTest::mouseRelease(up, Qt::LeftButton);
    // Read after the release rather than taken as 104, because a slow machine may have made
    // further steps.
    const std::int32_t released = spin->Value();

    ASSERT_GE(steps.size(), 4u);
    // Timers may fire a little early (Qt's coarse timers by up to 5 %), never much; a slow
    // machine only makes them later. So only lower bounds are checked.
    EXPECT_GE(steps[1] - steps[0], 350);
    // Starts at 2 because the gap between the first two steps is the initial delay, not the repeat
    // interval.
    for (std::size_t i = 2; i < steps.size(); ++i)
        EXPECT_GE(steps[i] - steps[i - 1], 80) << "step " << i;
    // Longer than two repeat intervals, with the event loop running, so a repeat that went on
    // after the release would show.
    QTest::qWait(250);
    EXPECT_EQ(spin->Value(), released) << "no step after the release";
}

}  // namespace

int main(int argc, char** argv)
{
    // Declared before the application object, so it is set up first and destroyed last.
    const TPrivateRuntimeDir runtimeDir;
    // Qt reads the variable when the application object is constructed, so it is set before that;
    // a platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Makes the point the decimal separator whatever the machine's own locale, as the typing cases
    // expect.
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
