# The README's CMake line, as written (the '# cmake -S . -B build && ...' line
# of its CMake example), run with a fresh build folder and prefix in place of
# build and /opt/maxtrace, on this machine with every optional dependency
# present: it must configure the library alone (no target of the tests, the
# benchmarks, the host modules, the examples or the tools), build it and
# install it.
#   cmake -DREADME=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -P readme_cmake_install.cmake
cmake_minimum_required(VERSION 3.20)
file(STRINGS "${README}" lines REGEX "^# cmake -S \\. -B build && ")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one '# cmake -S . -B build && ...' line in the README, found ${count}")
endif()
list(GET lines 0 line)
string(REGEX REPLACE "^# " "" command "${line}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPLACE "/opt/maxtrace" "${WORK_DIR}/prefix" command "${command}")
string(REPLACE " build" " ${WORK_DIR}/build" command "${command}")
string(REPLACE "cmake -S . " "cmake -S ${SOURCE_DIR} -G \"${GENERATOR}\" -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "
       command "${command}")
string(REPLACE "cmake " "\"${CMAKE_COMMAND}\" " command "${command}")
message(STATUS "README line: ${line}\nrun as:      ${command}")
execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's CMake line failed (${status}):\n${output}")
endif()
# Every target of the build, whatever the generator.
file(STRINGS "${WORK_DIR}/build/CMakeFiles/TargetDirectories.txt" targets)
set(extras)
foreach(target IN LISTS targets)
  file(RELATIVE_PATH relative "${WORK_DIR}/build" "${target}")
  if(relative MATCHES "^(tests|bench|bindings|examples|tools)/")
    list(APPEND extras "${relative}")
  endif()
endforeach()
if(extras)
  list(JOIN extras "\n  " extras)
  message(FATAL_ERROR "the README's CMake line builds more than the library:\n  ${extras}")
endif()
foreach(installed include/maxtrace/maxtrace.hpp lib/libmaxtrace.a lib/pkgconfig/maxtrace.pc)
  if(NOT EXISTS "${WORK_DIR}/prefix/${installed}")
    message(FATAL_ERROR "the README's CMake line did not install ${installed}")
  endif()
endforeach()
list(LENGTH targets target_count)
message(STATUS "the README's CMake line configured ${target_count} target folders, all of the library, and installed it")
