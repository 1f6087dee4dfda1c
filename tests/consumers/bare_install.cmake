# A developer's `cmake -S . -B build -DMAXTRACE_DEVELOPER=ON && cmake --build
# build && cmake --install build` on a machine with a compiler and CMake only:
# GoogleTest, Google Benchmark, Eigen, Octave and MATLAB are hidden from
# CMake, the build must still configure (saying what it skips), build the
# library and install it.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -P bare_install.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DMAXTRACE_DEVELOPER=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Eigen3=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Matlab=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python=ON
          -DMAXTRACE_MKOCTFILE=MAXTRACE_MKOCTFILE-NOTFOUND
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without the optional dependencies failed")
endif()
foreach(line "tests: GoogleTest" "benchmarks: Google Benchmark" "Octave/MATLAB modules")
  string(FIND "${output}" "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "no status line says that the ${line} part is skipped")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --parallel 4 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building without the optional dependencies failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${BINARY_DIR}/prefix
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing without the optional dependencies failed")
endif()
file(GLOB_RECURSE installed RELATIVE ${BINARY_DIR}/prefix ${BINARY_DIR}/prefix/*)
foreach(expected "include/maxtrace/maxtrace.hpp" "libmaxtrace.a" "maxtraceConfig.cmake" "maxtrace.pc")
  string(FIND "${installed}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the install tree has no ${expected}")
  endif()
endforeach()
