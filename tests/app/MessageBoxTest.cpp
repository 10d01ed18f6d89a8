// SPDX-License-Identifier: GPL-3.0-or-later
// The real presenter's box, built and shown without its modal loop.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>

#include "ui/u1.h"
#include "widgets/TApplication.h"

namespace {

QRect WorkArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

std::unique_ptr<QMessageBox> ShownBox(const char* caption, const QString& text)
{
    auto box = MakeMessageBox({QString::fromUtf8(caption), text});
    box->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    return box;
}

TEST(MessageBox, TheDriverMissingDialogShowsItsThreeLinesWithTheErrorIconAndOneOkButton)
{
    const auto box = ShownBox(ErrorDialogCaption, QString::fromUtf8(DriverMissingMessage));

    EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text().split(QLatin1Char('\n')),
              QStringList({QString::fromUtf8("Nie mogę otworzyć driver-a DriverLINX."),
                           QStringLiteral("Zobacz na https://docs.kernel.org/admin-guide/parport.html"),
                           QString::fromUtf8("ale znajdziesz go także na CD-KV 6..7 / 2002 :)")}));
    ASSERT_EQ(box->buttons().size(), 1);
    QAbstractButton* ok = box->buttons().front();
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_EQ(box->defaultButton(), ok);
    EXPECT_EQ(box->escapeButton(), ok);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
}

TEST(MessageBox, ABoxWithoutAnOwnerStandsInTheMiddleOfTheScreen)
{
    const auto box = ShownBox(ErrorDialogCaption, QString::fromUtf8(DriverMissingMessage));
    EXPECT_LE((box->geometry().center() - WorkArea().center()).manhattanLength(), 1);
}

TEST(MessageBox, ALongTextIsWrappedWithinHalfTheScreensWidth)
{
    const QString longText = QString::fromUtf8("Bardzo długi tekst ").repeated(40);
    const auto box = ShownBox(LastResortCaption, longText);
    const QList<QLabel*> labels = box->findChildren<QLabel*>();
    const auto text = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == longText; });
    ASSERT_NE(text, labels.end());
    EXPECT_TRUE((*text)->wordWrap());
    EXPECT_LE((*text)->width(), WorkArea().width() / 2);
    EXPECT_GT((*text)->height(), 5 * (*text)->fontMetrics().height()) << "the text took several lines";
}

// A window manager draws the caption in the title bar, often bold, beside the window's icon
// and its buttons (three and the icon: four squares of the title bar's height at least): a
// box of a short text is made wide enough for all of them.
TEST(MessageBox, AShortTextsBoxIsWideEnoughForItsCaptionBesideTheTitleBarsButtons)
{
    for (const char* caption : {ApplicationTitle, LastResortCaption, "Vantrel <Kelmora>: a longer caption"}) {
        SCOPED_TRACE(caption);
        const auto box = ShownBox(caption, QStringLiteral("File access denied."));
        QFont bold = box->font();
        bold.setBold(true);
        const QFontMetrics title(bold);
        EXPECT_GE(box->width(), title.horizontalAdvance(QString::fromUtf8(caption)) + 4 * title.height());
        EXPECT_LE((box->geometry().center() - WorkArea().center()).manhattanLength(), 1) << "still centred";
    }
}

class MessageBoxKey : public testing::TestWithParam<Qt::Key> {};

TEST_P(MessageBoxKey, ClosesTheBoxThroughItsOkButton)
{
    const auto box = ShownBox(ErrorDialogCaption, QString::fromUtf8(DriverMissingMessage));
    QTest::keyClick(box.get(), GetParam());
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->clickedButton(), box->buttons().front());
}

INSTANTIATE_TEST_SUITE_P(EnterAndEsc, MessageBoxKey, testing::Values(Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape));

}  // namespace
