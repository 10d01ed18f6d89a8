// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording without an end: the run fills a ring, a writer thread drains it into the
// target while the main thread keeps the progress line, until the operator, --time, the
// port or the writer ends it.

#include "tools/capture/CaptureOptions.h"
#include "tools/capture/WakeUps.h"

// Returns the program's exit code.
int Record(const TCaptureOptions& options, TWakeUps& wakeUps);
