# Fails when a sanitizer wrote a report during this ctest run, and shows each report.
#   cmake -DREPORTS=FOLDER -P check-reports.cmake
file(GLOB reports "${REPORTS}/*")
if(NOT reports)
  message(STATUS "no sanitizer report in ${REPORTS}")
  return()
endif()
list(LENGTH reports count)
foreach(report IN LISTS reports)
  file(READ "${report}" text)
  message("--- ${report}\n${text}")
endforeach()
message(FATAL_ERROR "${count} sanitizer report(s) in ${REPORTS}")
