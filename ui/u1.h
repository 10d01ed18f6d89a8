#pragma once
// The main window, Form1. Building it creates its designed controls and then runs
// FormCreate, which reads the counter frequency and opens the port library from the
// executable's own directory; without port access the program stops there, before the
// window is ever shown. Destroying it abandons a run still active, and only once that
// run's worker has stopped does the port component close the port.

#include <QWidget>

#include "portio/TDLPortIO.h"

// VANTREL_FULL_BUILD is 1 for vantrel (v3.15) and 0 for vantrel31 (v3.1).
inline constexpr bool FullBuild = VANTREL_FULL_BUILD != 0;

inline constexpr char ApplicationTitle[] = "Vantrel <Kelmora>";
inline constexpr char FullBuildCaption[] = "Vantrel v3.15   by <Kelmora>";
inline constexpr char ReducedBuildCaption[] = "Vantrel v3.1   by <Kelmora>";
inline constexpr const char* FormCaption = FullBuild ? FullBuildCaption : ReducedBuildCaption;

// Shown when the port library cannot be opened. Its three lines are kept apart by a lone CR.
inline constexpr char DriverMissingMessage[] =
    "Nie mogę otworzyć driver-a DriverLINX.\r"
    "Zobacz na https://docs.kernel.org/admin-guide/parport.html\r"
    "ale znajdziesz go także na CD-KV 6..7 / 2002 :)";

inline constexpr int FormClientWidth = 620;
inline constexpr int FormClientHeight = 372;

class TForm1 : public QWidget {
public:
    TForm1();
    ~TForm1() override;

    TDLPortIO DLPortIO;

private:
    void FormCreate();
    void AbandonRun();
};

extern TForm1* Form1;
