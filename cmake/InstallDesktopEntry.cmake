# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cmake --install (cmake/Install.cmake): writes the desktop entry VANTREL_DESKTOP_ENTRY
# names to P/share/applications with the install's prefix in its Exec line, as an install of
# a file would (under DESTDIR, in the install's manifest), and writes nothing else.
file(READ "${VANTREL_DESKTOP_ENTRY}" entry)
string(REPLACE "@VANTREL_INSTALL_PREFIX@" "${CMAKE_INSTALL_PREFIX}" entry "${entry}")
get_filename_component(name "${VANTREL_DESKTOP_ENTRY}" NAME_WLE)
set(installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${name}")
message(STATUS "Installing: ${installed}")
file(WRITE "${installed}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
