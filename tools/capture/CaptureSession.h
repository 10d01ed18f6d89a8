// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One capture of N samples: the run fills a buffer, the main thread keeps the progress line
// until it ends, prints the summary and writes the outputs whole, while a thread of their
// own takes the operator's signals.

#include "tools/capture/CaptureOptions.h"
#include "tools/capture/WakeUps.h"

// Returns the program's exit code.
int Capture(const TCaptureOptions& options, TWakeUps& wakeUps);
