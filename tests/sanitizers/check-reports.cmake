# Fails when a sanitizer wrote a report during this ctest run, and shows each report.
#   cmake -DREPORTS=FOLDER -P check-reports.cmake
# A file that holds nothing but LeakSanitizer's notices of a thread it could not stop or
# read ("Running thread N was not suspended", "Unable to get registers from thread N") is
# no report: a thread of the process was ending while the leak checker stopped them all
# at exit, and the check went on without it; a leak, false or not, would still be a
# report of its own ("ERROR: LeakSanitizer"). It is shown, and does not fail the run.
# So is an empty file: a sanitizer opens its file as it begins to write, and a process
# killed at that moment (a child stopped at the end of its grace while the leak checker
# ran at its exit) leaves the file and nothing in it; a report's first line comes at once.
file(GLOB reports "${REPORTS}/*")
set(count 0)
foreach(report IN LISTS reports)
  file(READ "${report}" text)
  if(text STREQUAL "")
    message("--- ${report} (empty: its process ended before it wrote anything, no report)")
    continue()
  endif()
  string(REGEX MATCH
         "^(==[0-9]+==(Unable to get registers from thread [0-9]+\\.|Running thread [0-9]+ was not suspended\\. False leaks are possible\\.)\n)+$"
         notice "${text}")
  if(notice)
    message("--- ${report} (the leak checker's notice of a thread it could not stop, no report)\n${text}")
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
