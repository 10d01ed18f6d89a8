// SPDX-License-Identifier: GPL-3.0-or-later
// The reduced build's window natively on Wayland, in weston on its headless backend (the
// ctest fixture "wayland"), beside the simulated port library. Qt's own title bar there
// offers a maximise whatever the window asks for; the compositor then configures the window
// maximised, and a window that kept its own size would have the connection ended and the
// program with it.

#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>

#include <cstdlib>

#include "tests/support/PrivateRuntimeDir.h"
#include "tests/support/WaitUntil.h"
#include "ui/u1.h"
#include "widgets/TApplication.h"

namespace {

TEST(WaylandWindow, AMaximiseAsQtsTitleBarAsksForItIsRefusedAndTheProgramGoesOn)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.size(), QSize(FormClientWidth, FormClientHeight));

    // What the title bar's maximise button does.
    form.windowHandle()->setWindowStates(form.windowHandle()->windowStates() ^ Qt::WindowMaximized);
    EXPECT_TRUE(WaitUntil([&] { return form.width() > FormClientWidth; })) << "not configured maximised";
    EXPECT_TRUE(WaitUntil([&] { return !(form.windowState() & Qt::WindowMaximized); })) << "not refused";
    form.update();
    QTest::qWait(1000);  // the compositor's answer to the frame: an error would end the process
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.windowState() & Qt::WindowMaximized);
}

}  // namespace

int main(int argc, char** argv)
{
    const TPrivateRuntimeDir runtimeDir;
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", testing::GTEST_FLAG(list_tests) ? "offscreen" : "wayland");
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
