// SPDX-License-Identifier: GPL-3.0-or-later
// The driver check of the main window's creation, in a test program that has no port
// library beside it (nor on the system's library path).

#include <gtest/gtest.h>

#include "tests/app/BoxRecorder.h"
#include "ui/u1.h"
#include "widgets/TApplication.h"

namespace {

TEST(DriverCheckDeathTest, WithoutThePortLibraryTheDriverMissingDialogEndsTheProgramWithExitCode1)
{
    const std::string dialog = PrintedBox("Error",
                                          "Nie mogę otworzyć driver-a DriverLINX.\r"
                                          "Zobacz na https://docs.kernel.org/admin-guide/parport.html\r"
                                          "ale znajdziesz go także na CD-KV 6..7 / 2002 :)");
    EXPECT_EXIT(
        {
            TBoxPrinter printer;
            Application->CreateForm(Form1);
            std::fputs("the window was built\n", stderr);
        },
        testing::ExitedWithCode(1), LiteralPattern(dialog) + "$");
}

}  // namespace
