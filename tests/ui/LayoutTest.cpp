// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as it opens, in either build: every designed control at its place, size
// and parent with its text, no text clipped in its control, the pictures under everything
// else, and the window's caption, size, title-bar buttons and place on the screen.

#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

#include <optional>
#include <ostream>
#include <set>

#include "tests/ui/FormFixture.h"
#include "widgets/TChartfx.h"
#include "widgets/TSpinEdit.h"
#include "widgets/TSwTrayIcon.h"

namespace {

// Checks the opened main window against a table of its designed controls. Design() picks the rows
// for the build, and the Layout suite takes each row as a case: it opens a window, finds the
// control by its object name and compares place, class, parent and text, or measures the text
// against the room that TextRoom() gives. The Window tests then check what no single row can tell,
// such as stacking order, font, caption, screen position and the state at start.
struct TDesignedControl {
    const char* Name;
    const char* ClassName;
    const char* Parent;
    QRect Place;
    const char* Text;  // the label, caption or field text; null for none

    // GoogleTest prints a parameter through this operator, so a failure names the control instead
    // of dumping the struct's bytes.
    friend std::ostream& operator<<(std::ostream& out, const TDesignedControl& control) { return out << control.Name; }
};

// The group box stands 8 pixels lower in the full build. There CheckBox2 covers y 256 up to 273 in
// window coordinates (192 of Panel1 plus 64, 17 high), and a group box at 264 would hide its lower
// half.
const int GroupBoxTop = FullBuild ? 272 : 264;

// Places are relative to the parent: Button4 at (152, 64) in Panel1, itself at (104, 192), appears
// at (256, 256) in the window. A null text skips both the text comparison and the clipping check.
const TDesignedControl DesignedControls[] = {
    {"Chartfx1", "TChartfx", "Form1", {8, 1, 609, 160}, nullptr},
    {"StaticText4",
     "QLabel",
     "Form1",
     {104, 168, 425, 17},
     "Wykres wartości bitów (po kolei w głąb: /ERROR, ONLINE, PAPEROUT, ACK, BUSY)"},
    {"Panel1", "QFrame", "Form1", {104, 192, 425, 169}, nullptr},
    {"StaticText1", "QLabel", "Form1", {120, 200, 108, 17}, "Odstępy czasowe [us]"},
    {"SpinEdit1", "TSpinEdit", "Form1", {120, 224, 121, 22}, "0"},
    {"StaticText2", "QLabel", "Form1", {256, 200, 116, 17}, "Ilość próbek (1...65535)"},
    {"SpinEdit2", "TSpinEdit", "Form1", {256, 224, 113, 22}, "500"},
    {"StaticText3", "QLabel", "Form1", {256, 304, 113, 17}, "Bit wyzwalający (3...7)"},
    {"SpinEdit3", "TSpinEdit", "Form1", {264, 320, 41, 22}, "3"},
    {"Button1", "QPushButton", "Form1", {120, 256, 121, 41}, "Czekaj na wyzwolenie"},
    {"Button2", "QPushButton", "Form1", {120, 312, 121, 33}, "Oczekiwanie: stop"},
    {"Button3", "QPushButton", "Form1", {384, 216, 129, 33}, "Zrzuć bufor do pliku"},
    {"Button4", "QPushButton", "Panel1", {152, 64, 113, 41}, "Próbkuj natychmiast"},
    {"CheckBox1", "QCheckBox", "Panel1", {224, 136, 81, 17}, "poziomem 1"},
    {"GroupBox1", "QGroupBox", "Form1", {416, GroupBoxTop, 65, 73}, "Port LPT"},
    {"RadioButton1", "QRadioButton", "GroupBox1", {8, 16, 49, 17}, "0x378"},
    {"RadioButton2", "QRadioButton", "GroupBox1", {8, 32, 49, 17}, "0x278"},
    {"RadioButton3", "QRadioButton", "GroupBox1", {8, 48, 49, 17}, "0x3BC"},
    {"Image1", "QLabel", "Form1", {0, 224, 137, 105}, nullptr},
    {"Image2", "QLabel", "Form1", {472, 224, 153, 105}, nullptr},
};
// Kept out of the table because only the full build has this control.
const TDesignedControl CheckBox2Design = {
    "CheckBox2", "QCheckBox", "Panel1", {280, 64, 129, 17}, "czas jest krytyczny"};

// Gives 20 rows, or 21 in the full build. That the other build lacks CheckBox2 is checked by a
// Window test, since no row here can say so.
std::vector<TDesignedControl> Design()
{
    std::vector<TDesignedControl> design(std::begin(DesignedControls), std::end(DesignedControls));
    if (FullBuild)
        design.push_back(CheckBox2Design);
    return design;
}

// Each kind of control keeps its text elsewhere. A kind not listed gives an empty string, so a row
// that expects text from it fails rather than passes unnoticed.
QString ShownText(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(control))
        return box->title();
    if (auto* field = qobject_cast<TSpinEdit*>(control))
        return field->Text();
    return {};
}

// Where the control draws its text, as its style lays it out; nothing for a group box,
// whose style sizes the title to the text.
std::optional<QRect> TextRoom(QWidget* control)
{
    if (qobject_cast<QLabel*>(control))
        return control->contentsRect();
    // What is neither a label nor a button has no room to report, and the clipping test ends
    // without measuring it.
    auto* button = qobject_cast<QAbstractButton*>(control);
    if (button == nullptr)
        return std::nullopt;
    // initFrom() copies the general widget state, such as rectangle, font metrics and enabled
    // state, but not the text, which is therefore set by hand.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // Check boxes and radio buttons lose part of their width to the indicator, so each kind asks
    // for its own contents area. Whatever is neither a push button nor a check box is taken for a
    // radio button.
    const QStyle::SubElement contents = qobject_cast<QPushButton*>(button) ? QStyle::SE_PushButtonContents
                                        : qobject_cast<QCheckBox*>(button) ? QStyle::SE_CheckBoxContents
                                                                           : QStyle::SE_RadioButtonContents;
    return button->style()->subElementRect(contents, &option, button);
}

class Layout : public FormTest, public testing::WithParamInterface<TDesignedControl> {};

TEST_P(Layout, EachControlHasItsPlaceSizeParentAndText)
{
    const TDesignedControl& designed = GetParam();
    OpenForm();
    // The search goes through all descendants, so a control under the wrong parent is still found
    // and the parent comparison below reports it.
    auto* control = form->findChild<QWidget*>(QString::fromLatin1(designed.Name));
    ASSERT_NE(control, nullptr);
    // The meta-object gives the exact class, where a qobject_cast would also accept a subclass.
    EXPECT_STREQ(control->metaObject()->className(), designed.ClassName);
    EXPECT_EQ(control->parentWidget()->objectName().toStdString(), designed.Parent);
    EXPECT_EQ(control->geometry(), designed.Place);
    if (designed.Text) {
        EXPECT_EQ(ShownText(control).toStdString(), designed.Text);
    }
}

TEST_P(Layout, NoTextIsClippedInItsControl)
{
    const TDesignedControl& designed = GetParam();
    OpenForm();
    auto* control = form->findChild<QWidget*>(QString::fromLatin1(designed.Name));
    ASSERT_NE(control, nullptr);
    const std::optional<QRect> room = TextRoom(control);
    if (!designed.Text || !room)
        return;
    const QFontMetrics metrics = control->fontMetrics();
    // Measures the designed text in the control's own font; that the control really shows this
    // text is the other test's concern.
    EXPECT_LE(metrics.horizontalAdvance(QString::fromUtf8(designed.Text)), room->width());
    EXPECT_LE(metrics.height(), room->height());
}

INSTANTIATE_TEST_SUITE_P(Form1, Layout, testing::ValuesIn(Design()),
                         [](const auto& test) { return std::string(test.param.Name); });

using Window = FormTest;

TEST_F(Window, HasItsBuildsCaptionAFixedClientAreaAndMinimiseButNoMaximise)
{
    OpenForm();
    EXPECT_EQ(form->objectName(), "Form1");
    EXPECT_EQ(form->windowTitle().toStdString(),
              FullBuild ? "Vantrel v3.15   by <Kelmora>" : "Vantrel v3.1   by <Kelmora>");
    EXPECT_EQ(form->size(), QSize(620, 372));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form->windowIcon().isNull());
}

TEST_F(Window, OpensInTheMiddleOfTheScreensWorkArea)
{
    OpenForm();
    const QPoint middle = form->screen()->availableGeometry().center();
    // QRect::center() rounds for even sizes, so one pixel of difference is allowed over both axes
    // together: (1, 0) passes, (1, 1) does not.
    EXPECT_LE((form->geometry().center() - middle).manhattanLength(), 1);
}

TEST_F(Window, UsesAnElevenPixelSansFontThatTheSetupInstalls)
{
    OpenForm();
    // QFontInfo describes the font actually matched, so a substitute for a missing family shows
    // here; the QFont alone would still name the one requested.
    const QFontInfo used(form->Button1->font());
    EXPECT_EQ(used.family().toStdString(), "Liberation Sans");
    EXPECT_EQ(used.pixelSize(), 11);
}

TEST_F(Window, ThePicturesLieUnderEveryOtherControlAndShowTheirDrawings)
{
    OpenForm();
    std::vector<QWidget*> stacking;  // bottom first
    // Qt keeps child widgets in stacking order, the lowest first. Children that are not widgets
    // take no part in it.
    for (QObject* child : form->children())
        if (child->isWidgetType())
            stacking.push_back(static_cast<QWidget*>(child));
    ASSERT_GE(stacking.size(), 2u);
    // Compared as a set because either picture may be the lower one.
    EXPECT_EQ((std::set<QWidget*>{stacking[0], stacking[1]}), (std::set<QWidget*>{form->Image1, form->Image2}));
    for (QLabel* image : {form->Image1, form->Image2}) {
        const QImage drawn = image->pixmap().toImage();
        ASSERT_FALSE(drawn.isNull()) << image->objectName().toStdString();
        // The device-independent size is compared, so a pixmap with more pixels for a high-density
        // screen still matches its label.
        EXPECT_EQ(image->pixmap().deviceIndependentSize().toSize(), image->size());
        EXPECT_NE(drawn.pixelColor(drawn.width() / 4, drawn.height() / 4).alpha(), 0) << "the drawing is opaque";
    }
}

TEST_F(Window, HasThePriorityBoxAndTheTrayIconInTheFullBuildOnly)
{
    form = std::make_unique<TForm1>();  // not shown yet: the icon stands from the window's creation on
    EXPECT_EQ(form->findChild<QCheckBox*>("CheckBox2") != nullptr, FullBuild);
    EXPECT_EQ(form->findChildren<TSwTrayIcon*>().size(), FullBuild ? 1u : 0u);
    if (FullBuild) {
        EXPECT_TRUE(form->SwTrayIcon1->Icon().isVisible());
    }
}

TEST_F(Window, AtStartOnlyTheStopButtonIsDisabledAndPort0x278IsSelected)
{
    OpenForm();
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_TRUE(form->Button3->isEnabled());
    EXPECT_TRUE(form->Button4->isEnabled());
    // The port a run uses and the radio button the operator sees are separate state, so both are
    // checked for the same choice.
    EXPECT_EQ(PortBase, 0x278);
    EXPECT_FALSE(form->RadioButton1->isChecked());
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_FALSE(form->RadioButton3->isChecked());
    EXPECT_FALSE(form->CheckBox1->isChecked());
    if (FullBuild) {
        EXPECT_FALSE(form->CheckBox2->isChecked());
    }
}

}  // namespace
