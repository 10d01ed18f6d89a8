# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a Release build tree (scripts/package) packs what
# the install rules lay out, under /usr. Its dependencies are read off the binaries by
# dpkg-shlibdeps, plus the fonts the window draws its texts in (Liberation Sans) and its
# wiring picture (DejaVu Sans), and Qt's Polish translations for Qt's own dialogs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vantrel developers <vantrel@kelmora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "five-channel logic recorder on the parallel port")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel turns a PC's parallel (LPT) port into a small logic recorder: it
samples the five status lines (/ERROR, ONLINE, PAPEROUT, ACK, BUSY) at an
interval given in microseconds, optionally after a trigger on one of them,
shows the capture on a chart and writes it to a text file. Two command-line
programs capture without a window and write captures in formats that
PulseView, sigrok-cli and GTKWave read.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install rules see /usr as their prefix (the desktop entry names /usr/bin/vantrel),
# with the staging folder given as DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fonts-dejavu-core, qt6-translations-l10n")
include(CPack)

# Debian's documentation of the package: its copyright and its changelog, whose first entry
# must be this version's.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^vantrel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${changelog_top}': add an entry for ${PROJECT_VERSION}")
endif()
set(changelog_gz ${CMAKE_BINARY_DIR}/install-doc/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-doc)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${GZIP} -9nc ${changelog} > ${changelog_gz}
  DEPENDS ${changelog}
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz} DESTINATION share/doc/vantrel)
