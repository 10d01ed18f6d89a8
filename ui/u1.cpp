#include "u1.h"

#include <QFile>

#include <chrono>

#include "sampling/DelayProcs2.h"
#include "sampling/TThreadMy.h"
#include "widgets/TApplication.h"

TForm1* Form1 = nullptr;

TForm1::TForm1()
{
    setWindowTitle(QString::fromUtf8(FormCaption));
    setFixedSize(FormClientWidth, FormClientHeight);
    Application->InstallRequestDispatcher(this);
    FormCreate();
}

TForm1::~TForm1()
{
    AbandonRun();
    Application->RemoveRequestDispatcher();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    ReadTimerFrequency();
    DLPortIO.DriverPath = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    DLPortIO.OpenDriver();
    if (!DLPortIO.ActiveHW()) {
        Application->ShowErrorDialog(QString::fromUtf8(DriverMissingMessage));
        Halt(1);
    }
}

void TForm1::AbandonRun()
{
    if (!SamplerThread)
        return;
    SamplerThread->Abandon();
    // An abandoned run ends within one sample; a worker that died of an error instead has
    // handed that error to this thread, which shows it and ends the program.
    using namespace std::chrono_literals;
    while (!SamplerThread->WaitUntilFinished(100ms))
        Application->DeliverWorkerErrors();
}
