# Sanitizer builds (-DKEST_SANITIZE=ON): every program and library of the project (the
# probes, kest, the call tracer, the tests and their helpers) is built with
# AddressSanitizer, its leak checker and UndefinedBehaviorSanitizer. No finding is
# recovered from: the first one ends the program.
#
# ctest runs every test, and so every process a test starts (they inherit the
# environment), with the sanitizers set up by the file written below:
# - a finding ends the process with status 86, which no test expects of any program;
# - an AddressSanitizer or LeakSanitizer report goes to a file in sanitizer-reports/ of
#   the build folder; the folder is emptied as ctest starts. An UndefinedBehaviorSanitizer
#   report goes to standard error, where the tests that compare it show it: GCC's UBSan
#   runtime is a library of its own whose setting of the report file lands in ASan's;
# - the test `sanitizer-reports` (tests/CMakeLists.txt), run after the tests on the
#   servers, fails when the folder holds a report and shows it (scripts/sanitize-tests,
#   the CI stage, checks the folder again once the whole run is over).
# Only leaks allocated inside libraries under the XRootD client (OpenSSL, its HTTP
# plug-in and davix, glibc's resolver) are ignored; cmake/leak-suppressions.txt says
# which and why. Nothing else is suppressed.
if(NOT KEST_SANITIZE)
  return()
endif()

set(KEST_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_compile_options(${KEST_SANITIZE_FLAGS})
add_link_options(${KEST_SANITIZE_FLAGS})
# GCC's flow analysis sees through the sanitizers' instrumentation poorly: with them,
# -Wmaybe-uninitialized warns inside libstdc++'s own <regex> (GCC's manual warns of such
# false positives). The normal build keeps the warning.
add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)

# Built-in defaults for every program: the probes run with the call tracer preloaded
# ahead of the sanitizer runtime, which the runtime would otherwise refuse at start. Only
# programs and shared libraries take them: a static library that held them too would give
# a program that links it whole (kest_suite) a second copy.
add_library(kest_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cc)
link_libraries($<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,STATIC_LIBRARY>>:kest_sanitizer_defaults>)

set(KEST_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
set(KEST_LEAK_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/leak-suppressions.txt)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/sanitizer-environment.cmake @ONLY CONTENT [[
# Written by cmake/Sanitize.cmake: the sanitizer settings for everything ctest runs.
file(REMOVE_RECURSE "@KEST_SANITIZER_REPORTS@")
file(MAKE_DIRECTORY "@KEST_SANITIZER_REPORTS@")
set(ENV{ASAN_OPTIONS} "exitcode=86:log_path=@KEST_SANITIZER_REPORTS@/report:detect_leaks=1:verify_asan_link_order=0:$ENV{ASAN_OPTIONS}")
set(ENV{LSAN_OPTIONS} "suppressions=@KEST_LEAK_SUPPRESSIONS@:print_suppressions=0:$ENV{LSAN_OPTIONS}")
set(ENV{UBSAN_OPTIONS} "exitcode=86:print_stacktrace=1:$ENV{UBSAN_OPTIONS}")
]])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/sanitizer-environment.cmake)
