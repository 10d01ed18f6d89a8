# cmake --install BUILD --prefix P lays out:
#   P/lib/vantrel/   vantrel, vantrel31, vantrel-export and the real DLPortIO.so, which the
#                    programs load from their own folder
#   P/bin/           relative links to the programs above (a program finds its folder
#                    through /proc/self/exe, which names the link's target)
#   P/share/         the desktop entry and the icon
set(VANTREL_INSTALL_DIR lib/vantrel)

install(TARGETS vantrel vantrel31 vantrel-export RUNTIME DESTINATION ${VANTREL_INSTALL_DIR})
install(TARGETS DLPortIO_real LIBRARY DESTINATION ${VANTREL_INSTALL_DIR})

set(links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${links})
foreach(program vantrel vantrel31 vantrel-export)
  file(CREATE_LINK ../${VANTREL_INSTALL_DIR}/${program} ${links}/${program} SYMBOLIC)
  install(FILES ${links}/${program} DESTINATION bin)
endforeach()

# The entry names the installed command by its full path, so that it starts from a menu
# whether or not P/bin is on the search path; the prefix is known only when installing.
set(desktop_entry ${CMAKE_BINARY_DIR}/install-desktop/vantrel.desktop)
install(CODE "configure_file(\"${PROJECT_SOURCE_DIR}/ui/vantrel.desktop.in\" \"${desktop_entry}\" @ONLY)")
install(FILES ${desktop_entry} DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/ui/images/vantrel.svg DESTINATION share/icons/hicolor/scalable/apps)
