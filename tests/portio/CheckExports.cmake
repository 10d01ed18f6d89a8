# SPDX-License-Identifier: GPL-3.0-or-later
# Fails unless the shared object LIBRARY defines exactly the dynamic symbols listed in EXPECTED
# (a comma-separated list). Run with: cmake -DNM=... -DLIBRARY=... -DEXPECTED=... -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
list(SORT symbols)
string(REPLACE "," ";" EXPECTED "${EXPECTED}")
list(SORT EXPECTED)
if(NOT symbols STREQUAL EXPECTED)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${symbols}\ninstead of\n  ${EXPECTED}")
endif()
