# Builds the README's C program, as pasted, with the README's pkg-config line,
# as written, against the installed tree, and runs it: only the prefix
# /opt/maxtrace is replaced by the test's. The program is the first ```c block
# after the heading "## C"; the line is the one starting with "cc " that calls
# pkg-config.
#   cmake -DREADME=... -DPREFIX=... -DLIBDIR=... -DWORK_DIR=... -DVERSION=... -P readme_pkg_config.cmake
cmake_minimum_required(VERSION 3.20)
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
find_program(CC NAMES cc)
if(NOT PKG_CONFIG OR NOT CC)
  message("maxtrace-test-skipped: pkg-config or cc not found")
  return()
endif()
file(READ "${README}" readme)
if(NOT readme MATCHES "\n##+ C\n+```c\n(.*)")
  message(FATAL_ERROR "the README has no ```c block after '## C'")
endif()
string(FIND "${CMAKE_MATCH_1}" "\n```" end)
string(SUBSTRING "${CMAKE_MATCH_1}" 0 ${end} program)

file(STRINGS "${README}" lines REGEX "pkg-config --cflags --libs")
list(FILTER lines INCLUDE REGEX "^cc ")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one pkg-config command line starting with 'cc ' in the README, found ${count}")
endif()
list(GET lines 0 line)
string(REPLACE "/opt/maxtrace/lib" "${PREFIX}/${LIBDIR}" command "${line}")
string(REPLACE "/opt/maxtrace" "${PREFIX}" command "${command}")
message(STATUS "README line: ${line}\nrun as:      ${command}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/app.c" "${program}\n")
# Nothing of the caller's pkg-config setting may help the line along.
unset(ENV{PKG_CONFIG_PATH})
set(ENV{PKG_CONFIG_LIBDIR} "/nonexistent")
execute_process(COMMAND sh -c "${command} -Wall -Wextra -Werror" WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's C program does not build with the README's pkg-config line (${status})")
endif()
set(ENV{LD_LIBRARY_PATH} "${PREFIX}/${LIBDIR}")
execute_process(COMMAND "${WORK_DIR}/a.out" RESULT_VARIABLE status OUTPUT_VARIABLE output)
message(STATUS "a.out: ${output}")
# The installed version.h must name the version of this build.
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT status EQUAL 0 OR NOT output MATCHES "^maxtrace ${version_pattern}: rc = 0, rmsd = [0-9.e-]+\n")
  message(FATAL_ERROR "the README's C program failed (${status}): ${output}")
endif()
