# Builds the Octave package with the octave-package target of BUILD_DIR, then
# installs and exercises it in a private Octave package prefix
# (octave_package_test.m). pkg install runs verbosely, with mkoctfile echoing
# its compiler command lines, and every source must have been compiled with
# the library's flags (-O3 last, the arithmetic flags).
# Run with cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=...
#   -DTARBALL=... -DOCTAVE_CLI=... -DMKOCTFILE=... -DTEST_SCRIPT=... [-DCONFIG=...] -P.
cmake_minimum_required(VERSION 3.20)
if(NOT OCTAVE_CLI OR NOT MKOCTFILE)
  message("maxtrace-test-skipped: octave-cli or mkoctfile not found "
          "(Debian packages octave and liboctave-dev)")
  return()
endif()

set(config_args)
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
file(REMOVE "${TARBALL}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target octave-package ${config_args}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${TARBALL}")
  message(FATAL_ERROR "building the octave-package target failed (${result})")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# pkg install compiles with the mkoctfile next to this octave-cli; the
# package's Makefile passes MKOCTFILE_FLAGS to it.
set(ENV{MKOCTFILE_FLAGS} "-v")
execute_process(
  COMMAND "${OCTAVE_CLI}" --no-gui --quiet --norc --no-history
          "${TEST_SCRIPT}" "${TARBALL}" "${WORK_DIR}" verbose
  WORKING_DIRECTORY "${WORK_DIR}"
  OUTPUT_VARIABLE output ERROR_VARIABLE output
  RESULT_VARIABLE result)
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the Octave package test failed (${result})")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/module_compile_flags.cmake)
file(STRINGS "${SOURCE_DIR}/cmake/library_sources.txt" sources REGEX "^[^#]")
list(LENGTH sources source_count)
check_module_compile_lines("${output}" "${SOURCE_DIR}" ${source_count} "pkg install")
