# Fails when a sanitizer wrote a report during this ctest run, and shows each report.
#   cmake -DREPORTS=FOLDER -P check-reports.cmake
# A file that holds nothing but LeakSanitizer's notice that it could not read a thread's
# registers is no report: a thread of the process ended while the leak checker stopped
# them all at exit, and the check went on without it (a leak would still be a report of
# its own, "ERROR: LeakSanitizer"). It is shown, and does not fail the run.
file(GLOB reports "${REPORTS}/*")
set(count 0)
foreach(report IN LISTS reports)
  file(READ "${report}" text)
  string(REGEX MATCH "^(==[0-9]+==Unable to get registers from thread [0-9]+\\.\n)+$" notice "${text}")
  if(notice)
    message("--- ${report} (the leak checker's notice of a thread that ended, no report)\n${text}")
  else()
    message("--- ${report}\n${text}")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(STATUS "no sanitizer report in ${REPORTS}")
  return()
endif()
message(FATAL_ERROR "${count} sanitizer report(s) in ${REPORTS}")
