// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A capture written through libsigrok's VCD output module: the five status lines as logic
// channels named as on the port, at the capture's sample rate.

struct TCaptureView;
class TFileReplacement;

// Feeds the capture to the module in pieces, so that no copy of a long capture is made,
// and lets the module's output into `file`. The capture holds at least one sample. Raises
// TOutputError.
void WriteVcdThroughSigrok(TFileReplacement& file, const TCaptureView& capture);
