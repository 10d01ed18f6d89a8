// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A capture as a sigrok session file (.sr), written with libzip in the layout libsigrok's
// srzip output writes and its session loader reads (PulseView's and sigrok-cli's):
//
//   version    "2"
//   metadata   [global] sigrok version; [device 1] capturefile=logic-1, total probes (the
//              lines' count), samplerate, total analog=0, probe1 onwards (the lines' names),
//              unitsize (the bytes a sample's lines take: 1 for the five status lines)
//   logic-1-1  a unit a sample, line k as bit k (the status lines as bits 0 to 4)
//
// libsigrok's own module opens, rewrites and closes the whole archive for every packet it is
// fed, which makes a long capture quadratic; here the archive is made once, and its samples
// are shifted into place as libzip compresses them, without a copy of the capture (or made
// then by the capture's reader, so that a grid of any length is written).

struct TCaptureView;
class TFileReplacement;

// Writes the capture (at least one sample) to the file's temporary path. Raises TOutputError.
void WriteSessionFile(TFileReplacement& file, const TCaptureView& capture);
