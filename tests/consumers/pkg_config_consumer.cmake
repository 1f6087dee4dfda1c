# Builds the C consumer against an installed maxtrace with nothing but the C
# compiler and pkg-config's flags, as a Makefile user would, and runs it.
# Run with cmake -DPKG_CONFIG=... -DPC_DIR=... -DC_COMPILER=... -DSOURCE=...
#   -DOUTPUT=... -DVERSION=... [-DC_FLAGS=...] [-DLINKER_FLAGS=...] -P.
cmake_minimum_required(VERSION 3.20)
if(NOT PKG_CONFIG)
  message("maxtrace-test-skipped: pkg-config not found")
  return()
endif()

# Only the prefix under test, never a system-wide maxtrace.pc.
set(ENV{PKG_CONFIG_LIBDIR} "${PC_DIR}")
set(ENV{PKG_CONFIG_PATH} "")

function(pkg_config out)
  execute_process(COMMAND "${PKG_CONFIG}" ${ARGN} maxtrace
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} maxtrace failed (${result})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

pkg_config(version --modversion)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version ${version}, the build is ${VERSION}")
endif()
pkg_config(cflags --cflags)
# --static: the library is C++ and uses threads; a C link needs both runtimes.
pkg_config(libs --libs --static)
message(STATUS "pkg-config: cflags '${cflags}', libs '${libs}'")
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
# The build's own global flags (a sanitizer build needs them at the link).
separate_arguments(user_c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(user_link_flags UNIX_COMMAND "${LINKER_FLAGS}")

file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${C_COMPILER}" -std=c99 ${user_c_flags} ${cflags} "${SOURCE}"
                        ${user_link_flags} ${libs} -o "${OUTPUT}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "compiling the C consumer with pkg-config's flags failed (${result})")
endif()
# A shared libmaxtrace is found without an rpath, as after `ldconfig`.
get_filename_component(libdir "${PC_DIR}" DIRECTORY)
set(ENV{LD_LIBRARY_PATH} "${libdir}:$ENV{LD_LIBRARY_PATH}")
execute_process(COMMAND "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the C consumer failed (${result})")
endif()
