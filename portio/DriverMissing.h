// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every program says when the port library cannot be opened: the window in its
// dialog, the command-line programs on standard error.

// Three lines kept apart by a lone CR, as the window shows them.
inline constexpr char DriverMissingMessage[] =
    "Nie mogę otworzyć driver-a DriverLINX.\r"
    "Zobacz na https://docs.kernel.org/admin-guide/parport.html\r"
    "ale znajdziesz go także na CD-KV 6..7 / 2002 :)";
