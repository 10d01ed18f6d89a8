// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window says in its dialog when the port library cannot be opened. The
// command-line programs speak English and say something of their own (vantrel-capture's
// in tools/capture/NoPortAccess.h).

// Three lines kept apart by a lone CR, as the window shows them.
inline constexpr char DriverMissingMessage[] =
    "Nie mogę otworzyć driver-a DriverLINX.\r"
    "Zobacz na https://docs.kernel.org/admin-guide/parport.html\r"
    "ale znajdziesz go także na CD-KV 6..7 / 2002 :)";
