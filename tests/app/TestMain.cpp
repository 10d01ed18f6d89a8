// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' one application object, on Qt's offscreen platform. Death tests run in a new
// process that starts from main again, so each has an application of its own. A box that a
// test did not ask for is written to standard error rather than waiting for a click.

#include <gtest/gtest.h>

#include "tests/app/BoxRecorder.h"
#include "tests/support/PrivateRuntimeDir.h"
#include "widgets/TApplication.h"

int main(int argc, char** argv)
{
    const TPrivateRuntimeDir runtimeDir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TApplication application(argc, argv);
    TBoxPrinter unexpectedBoxes;
    return RUN_ALL_TESTS();
}
