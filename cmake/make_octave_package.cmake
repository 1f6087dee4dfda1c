# Lays out and packs the Octave package maxtrace-<VERSION>.tar.gz, run as
#   cmake -DSOURCE_DIR=<source tree> -DOUTPUT_DIR=<build tree> -DVERSION=<x.y.z>
#         -P make_octave_package.cmake
#
# The layout is the one Octave's `pkg install` expects:
#   DESCRIPTION COPYING INDEX post_install.m
#   inst/   the help files of the modules in bindings/octave/gateways.txt
#   src/    Makefile, the gateways (src/bindings/octave) and the library sources and headers
#           in their source-tree folders, so that every #include resolves as
#           it does in the CMake build.
# Sources are globbed here, when the package is made, not when CMake runs.
cmake_minimum_required(VERSION 3.20)

foreach(var SOURCE_DIR OUTPUT_DIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_octave_package.cmake: -D${var}=... is required")
  endif()
endforeach()

set(package_name "maxtrace-${VERSION}")
set(staging "${OUTPUT_DIR}/octave-package")
set(root "${staging}/${package_name}")
set(tarball "${OUTPUT_DIR}/${package_name}.tar.gz")

file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${root}/inst" "${root}/src")

# The gateways are required: a package without them would install and then
# fail at its first call.
file(STRINGS "${SOURCE_DIR}/bindings/octave/gateways.txt" gateways REGEX "^[^#]")
foreach(gateway IN LISTS gateways)
  foreach(file "bindings/octave/${gateway}.cpp" "bindings/octave/${gateway}.m")
    if(NOT EXISTS "${SOURCE_DIR}/${file}")
      message(FATAL_ERROR "make_octave_package.cmake: ${file} is missing")
    endif()
  endforeach()
endforeach()

# Copies the files of SOURCE_DIR matching the globs into the same relative
# folders under DESTINATION.
function(copy_tree destination)
  file(GLOB files RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES false ${ARGN})
  foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    file(COPY "${SOURCE_DIR}/${file}" DESTINATION "${destination}/${folder}")
  endforeach()
endfunction()

# The library sources are the ones the CMake build compiles (one list), with
# every internal header of their folders.
file(STRINGS "${SOURCE_DIR}/cmake/library_sources.txt" library_sources REGEX "^[^#]")
set(library_folders)
foreach(source IN LISTS library_sources)
  get_filename_component(folder "${source}" DIRECTORY)
  list(APPEND library_folders "${SOURCE_DIR}/${folder}/*.hpp")
endforeach()
list(REMOVE_DUPLICATES library_folders)
list(TRANSFORM library_sources PREPEND "${SOURCE_DIR}/")
copy_tree("${root}/src"
  "${SOURCE_DIR}/include/maxtrace/*.hpp" "${SOURCE_DIR}/include/maxtrace/*.h"
  ${library_sources} ${library_folders} "${SOURCE_DIR}/src/common/*.hpp"
  "${SOURCE_DIR}/cmake/library_sources.txt" "${SOURCE_DIR}/cmake/arithmetic_flags.txt"
  "${SOURCE_DIR}/cmake/optimization_flags.txt"
  "${SOURCE_DIR}/bindings/octave/*.cpp" "${SOURCE_DIR}/bindings/octave/*.hpp" "${SOURCE_DIR}/bindings/octave/gateways.txt")
# Tests never live beside the sources, but a stray one must not be compiled
# into the modules.
file(GLOB_RECURSE stray_tests "${root}/src/*_test.cpp")
if(stray_tests)
  file(REMOVE ${stray_tests})
endif()
file(COPY "${SOURCE_DIR}/bindings/octave/package/Makefile" DESTINATION "${root}/src")

foreach(gateway IN LISTS gateways)
  file(COPY "${SOURCE_DIR}/bindings/octave/${gateway}.m" DESTINATION "${root}/inst")
endforeach()

# Date from SOURCE_DATE_EPOCH when set, so that a rebuild is reproducible.
string(TIMESTAMP DATE "%Y-%m-%d" UTC)
configure_file("${SOURCE_DIR}/bindings/octave/package/DESCRIPTION.in" "${root}/DESCRIPTION" @ONLY)
configure_file("${SOURCE_DIR}/bindings/octave/package/INDEX" "${root}/INDEX" COPYONLY)
# Run by pkg install after copying: puts each help file beside its module.
configure_file("${SOURCE_DIR}/bindings/octave/package/post_install.m" "${root}/post_install.m" COPYONLY)
configure_file("${SOURCE_DIR}/LICENSE" "${root}/COPYING" COPYONLY)
configure_file("${SOURCE_DIR}/NEWS" "${root}/NEWS" COPYONLY)

# Sorted entries and a fixed time stamp make the tarball depend on the
# contents only.
file(GLOB_RECURSE entries RELATIVE "${staging}" "${root}/*")
list(SORT entries)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself; cmake -E tar takes a
  # date, not tar's @seconds.
  string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S" UTC)
  set(mtime "--mtime=${stamp} UTC")
else()
  set(mtime "--mtime=${DATE} 00:00:00 UTC")
endif()
file(REMOVE "${tarball}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar czf "${tarball}" --format=gnutar "${mtime}" -- ${entries}
  WORKING_DIRECTORY "${staging}"
  RESULT_VARIABLE tar_result)
if(NOT tar_result EQUAL 0)
  message(FATAL_ERROR "make_octave_package.cmake: tar failed (${tar_result})")
endif()
message(STATUS "Octave package: ${tarball}")
