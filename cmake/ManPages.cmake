# SPDX-License-Identifier: GPL-3.0-or-later
# Manual pages (section 1), one for each installed command (VANTREL_PROGRAMS),
# gzipped into P/share/man/man1. The command-line programs' pages are made by help2man from their --help, so that their
# options are written in one place, the program; the window programs, which take no options,
# have theirs assembled from man/*.h2m in the same format. Every page takes the sections they
# all share from man/common.h2m and a SEE ALSO naming the others. Right after its title line each
# page takes man/ascii-fallback.roff, so that in the C locale a Polish letter shows as its bare
# letter rather than dropped with troff's warning.
find_program(HELP2MAN help2man REQUIRED)
find_program(SED sed REQUIRED)
find_program(GZIP gzip REQUIRED)
set(VANTREL_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(man_sources ${PROJECT_SOURCE_DIR}/man)
set(ascii_fallback ${man_sources}/ascii-fallback.roff)

set(window_pages vantrel vantrel31)

set(see_also ${VANTREL_MAN_DIR}/see-also.h2m)
set(references)
foreach(program IN LISTS VANTREL_PROGRAMS)
  string(REPLACE "-" "\\-" roff_name ${program})
  string(APPEND references ".BR ${roff_name} (1),\n")
endforeach()
file(CONFIGURE OUTPUT ${see_also} CONTENT "The programs of the package, for every page.\n\n[SEE ALSO]\n@references@" @ONLY)

set(pages)
foreach(program IN LISTS VANTREL_PROGRAMS)
  set(page ${VANTREL_MAN_DIR}/${program}.1)
  set(includes ${see_also} ${man_sources}/common.h2m)
  if(program IN_LIST window_pages)
    set(includes ${man_sources}/window.h2m ${man_sources}/${program}.h2m ${includes})
    set(make_page ${man_sources}/assemble-page ${program} "Vantrel ${PROJECT_VERSION}" ${page} ${includes})
    set(maker ${man_sources}/assemble-page)
  else()
    list(TRANSFORM includes PREPEND --include= OUTPUT_VARIABLE include_options)
    set(includes ${man_sources}/${program}.h2m ${includes})
    set(make_page ${HELP2MAN} --no-info --section=1 --include=${man_sources}/${program}.h2m
                  ${include_options} --output=${page} $<TARGET_FILE:${program}>)
    set(maker ${program})
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${make_page}
    COMMAND ${SED} -i "/^\\.TH /r ${ascii_fallback}" ${page}
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${includes} ${maker} ${ascii_fallback}
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  list(APPEND pages ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION share/man/man1)
