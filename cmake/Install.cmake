# SPDX-License-Identifier: GPL-3.0-or-later
# cmake --install BUILD --prefix P lays out:
#   P/lib/vantrel/   vantrel, vantrel31, vantrel-capture, vantrel-export and the real
#                    DLPortIO.so, which the programs load from their own folder
#   P/bin/           relative links to the programs above (a program finds its folder
#                    through /proc/self/exe, which names the link's target)
#   P/share/         the desktop entry and the icon
#   P/lib/tmpfiles.d the port's lock files, made root's at boot (for /usr: the package's)
set(VANTREL_INSTALL_DIR lib/vantrel)

# Every installed command, once: each also gets its manual page (cmake/ManPages.cmake).
set(VANTREL_PROGRAMS vantrel vantrel31 vantrel-capture vantrel-export)
install(TARGETS ${VANTREL_PROGRAMS} RUNTIME DESTINATION ${VANTREL_INSTALL_DIR})
install(TARGETS DLPortIO_real LIBRARY DESTINATION ${VANTREL_INSTALL_DIR})

set(links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${links})
foreach(program IN LISTS VANTREL_PROGRAMS)
  file(CREATE_LINK ../${VANTREL_INSTALL_DIR}/${program} ${links}/${program} SYMBOLIC)
  install(FILES ${links}/${program} DESTINATION bin)
endforeach()

# An install writes nothing into the build tree but CMake's own manifest, so that what a
# `sudo cmake --install` leaves there (owned by root) never stands in a later install's way;
# the manifest of such an install is removed first, which the tree's owner may do.
install(CODE "file(REMOVE \"${CMAKE_BINARY_DIR}/install_manifest.txt\")")

# The entry names the installed command by its full path, so that it starts from a menu
# whether or not P/bin is on the search path. The prefix is known only when installing, so
# the install fills it into the source's entry as it writes the entry straight to its place.
install(CODE "set(VANTREL_DESKTOP_ENTRY \"${PROJECT_SOURCE_DIR}/ui/vantrel.desktop.in\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/ui/images/vantrel.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME vantrel.conf)

# AppStream metadata, for software centres. A screenshot there is a web address, where
# docs/screenshot.png is published; the project has none yet, and the default, on a name
# reserved never to resolve, says so rather than pointing at a made-up place.
set(VANTREL_APPSTREAM_ID org.kelmora.vantrel)
set(VANTREL_SCREENSHOT_URL "https://vantrel.invalid/docs/screenshot.png" CACHE STRING
    "Web address of docs/screenshot.png, named by the AppStream metadata")
list(TRANSFORM VANTREL_PROGRAMS REPLACE "(.+)" "    <binary>\\1</binary>" OUTPUT_VARIABLE binaries)
list(JOIN binaries "\n" VANTREL_METAINFO_BINARIES)
set(VANTREL_METAINFO ${CMAKE_BINARY_DIR}/install-metainfo/${VANTREL_APPSTREAM_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/ui/vantrel.metainfo.xml.in ${VANTREL_METAINFO} @ONLY)
install(FILES ${VANTREL_METAINFO} DESTINATION share/metainfo)
