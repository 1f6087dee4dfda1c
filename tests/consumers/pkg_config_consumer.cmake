# Builds the C consumer against an installed maxtrace (both libraries in one
# prefix) with nothing but the C compiler and pkg-config's flags, as a
# Makefile user would, and runs it, in four ways:
#   shared         cc app.c $(pkg-config --cflags --libs maxtrace): libmaxtrace.so
#   shared_static  the same with --static (Libs.private adds the C++ run time):
#                  -lmaxtrace still finds libmaxtrace.so first
#   static         cc app.c $(pkg-config --cflags --libs maxtrace-static): the
#                  archive, and a program that runs without libmaxtrace.so
#   archive        libmaxtrace.a itself (-Wl,-Bstatic), with --static's libraries
# The programs of the last two must not load libmaxtrace.so (ldd, and run with
# the prefix off the loader's path).
# Run with cmake -DPKG_CONFIG=... -DPC_DIR=... -DC_COMPILER=... -DSOURCE=...
#   -DOUTPUT=... -DVERSION=... -DREADELF=... [-DLDD=...] [-DC_FLAGS=...] [-DLINKER_FLAGS=...] -P.
cmake_minimum_required(VERSION 3.20)
if(NOT PKG_CONFIG OR NOT READELF)
  message("maxtrace-test-skipped: pkg-config or readelf not found")
  return()
endif()

# Only the prefix under test, never a system-wide maxtrace.pc.
set(ENV{PKG_CONFIG_LIBDIR} "${PC_DIR}")
set(ENV{PKG_CONFIG_PATH} "")

function(pkg_config out)
  if(NOT ARGN MATCHES "maxtrace")
    list(APPEND ARGN maxtrace)
  endif()
  execute_process(COMMAND "${PKG_CONFIG}" ${ARGN}
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} failed (${result})")
  endif()
  separate_arguments(text UNIX_COMMAND "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(module maxtrace maxtrace-static)
  pkg_config(version --modversion ${module})
  if(NOT version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version ${version} for ${module}, the build is ${VERSION}")
  endif()
endforeach()
pkg_config(cflags --cflags)
pkg_config(libs --libs)
pkg_config(shared_static_libs --libs --static)
pkg_config(static_cflags --cflags maxtrace-static)
pkg_config(static_libs --libs maxtrace-static)
pkg_config(library_dirs --libs-only-L)
pkg_config(private_libs --libs-only-l --static)
list(REMOVE_ITEM private_libs -lmaxtrace)
pkg_config(other_libs --libs-only-other --static)
set(archive_libs ${library_dirs} -Wl,-Bstatic -lmaxtrace -Wl,-Bdynamic ${private_libs} ${other_libs})
# The build's own global flags (a sanitizer build needs them at the link).
separate_arguments(user_c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(user_link_flags UNIX_COMMAND "${LINKER_FLAGS}")
# A shared libmaxtrace is found without an rpath, as after `ldconfig`.
get_filename_component(libdir "${PC_DIR}" DIRECTORY)
set(ENV{LD_LIBRARY_PATH} "${libdir}:$ENV{LD_LIBRARY_PATH}")

foreach(kind shared shared_static static archive)
  set(compile ${cflags})
  if(kind STREQUAL "shared")
    set(link ${libs})
  elseif(kind STREQUAL "shared_static")
    set(link ${shared_static_libs})
  elseif(kind STREQUAL "static")
    set(compile ${static_cflags})
    set(link ${static_libs})
  else()
    set(link ${archive_libs})
  endif()
  set(needs_shared OFF)
  if(kind MATCHES "^shared")
    set(needs_shared ON)
  endif()
  set(program "${OUTPUT}_${kind}")
  list(JOIN link " " shown)
  message(STATUS "${kind}: cc ... ${shown}")
  file(REMOVE "${program}")
  execute_process(COMMAND "${C_COMPILER}" -std=c99 ${user_c_flags} ${compile} "${SOURCE}"
                          ${user_link_flags} ${link} -o "${program}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${kind}: compiling the C consumer with pkg-config's flags failed (${result})")
  endif()
  # A program that must not need libmaxtrace.so runs with the prefix off the
  # loader's path.
  set(environment)
  if(NOT needs_shared)
    set(environment ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)
  endif()
  execute_process(COMMAND ${environment} "${program}" RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${kind}: the C consumer failed (${result})")
  endif()
  execute_process(COMMAND ${READELF} -d "${program}" OUTPUT_VARIABLE dynamic)
  string(REGEX MATCH "NEEDED[^\n]*libmaxtrace\\.so" loads_shared "${dynamic}")
  if(LDD)
    execute_process(COMMAND ${environment} ${LDD} "${program}" OUTPUT_VARIABLE loaded)
    message(STATUS "${kind}: ldd ${program}\n${loaded}")
    if(loaded MATCHES "libmaxtrace\\.so")
      set(loads_shared ON)
    endif()
  endif()
  if(needs_shared AND NOT loads_shared)
    message(FATAL_ERROR "${kind}: the program does not load libmaxtrace.so")
  elseif(NOT needs_shared AND loads_shared)
    message(FATAL_ERROR "${kind}: the program loads libmaxtrace.so")
  endif()
endforeach()
