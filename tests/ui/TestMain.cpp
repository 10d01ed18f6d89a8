// SPDX-License-Identifier: GPL-3.0-or-later
// The window tests' one application object, on the platform the build names: offscreen
// for the reduced build, xcb in a real X session for the full build and its tray icon.
// Listing the tests needs no display.

#include <gtest/gtest.h>

#include "tests/app/BoxRecorder.h"
#include "tests/support/PrivateRuntimeDir.h"
#include "widgets/TApplication.h"

int main(int argc, char** argv)
{
    const TPrivateRuntimeDir runtimeDir;
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display; the build that tests offscreen names the same platform twice.
    qputenv("QT_QPA_PLATFORM",
            testing::GTEST_FLAG(list_tests) ? "offscreen" : VANTREL_TEST_PLATFORM);  // NOLINT(bugprone-branch-clone)
    TApplication application(argc, argv);
    application.SetTitle(QString::fromUtf8("Vantrel <Kelmora>"));
    TBoxPrinter unexpectedBoxes;
    return RUN_ALL_TESTS();
}
