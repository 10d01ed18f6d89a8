// SPDX-License-Identifier: GPL-3.0-or-later
#include "NoPortAccess.h"

std::string NoPortAccessText()
{
    return "vantrel-capture: cannot open the parallel port; each way tried is named above with the system's "
           "reason.\n"
           "  Through /dev/parportN: join the lp group (sudo adduser $USER lp, then log in again); where there is\n"
           "    no /dev/parportN, load the kernel's driver (sudo modprobe parport_pc ppdev).\n"
           "  By direct I/O: run as root, or give the program the capability\n"
           "    (sudo setcap cap_sys_rawio+ep vantrel-capture).\n"
           "  A port \"in use\" is held by the program named: end it, or wait for its capture to end.\n"
           "  The port read is the one --port names (0x378, 0x278 or 0x3BC; 0x278 unless given): give the\n"
           "    base address your port has (/proc/sys/dev/parport/parportN/base-addr).\n";
}
