// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry: the application with its title, the main window, the message loop.

#include "portio/TDLPortIO.h"
#include "runtime/StandardDescriptors.h"
#include "ui/u1.h"
#include "widgets/TApplication.h"

int main(int argc, char** argv)
{
    OpenStandardDescriptors();
    TDLPortIO::OpenWhilePrivileged();  // before Qt loads any plugin; the window's open takes it over
    TApplication application(argc, argv);
    application.SetTitle(QString::fromUtf8(ApplicationTitle));
    application.CreateForm(Form1);
    const int exitCode = application.Run();
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        application.End(exitCode);
    return exitCode;
}
