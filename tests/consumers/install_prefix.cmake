# Installs the build tree BUILD_DIR into a fresh PREFIX, as a user would with
# `cmake --install`. Run with cmake -DBUILD_DIR=... -DPREFIX=... [-DCONFIG=...] -P.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${PREFIX}")
set(config_args)
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" ${config_args}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result})")
endif()
# What a user of the package relies on.
foreach(file
    include/maxtrace/maxtrace.hpp include/maxtrace/batch.hpp include/maxtrace/maxtrace.h
    include/maxtrace/version.h
    ${LIBDIR}/libmaxtrace.a ${LIBDIR}/libmaxtrace.so ${LIBDIR}/libmaxtrace.so.${MAJOR}
    ${LIBDIR}/cmake/maxtrace/maxtraceConfig.cmake
    ${LIBDIR}/cmake/maxtrace/maxtraceConfigVersion.cmake
    ${LIBDIR}/cmake/maxtrace/maxtraceTargets.cmake
    ${LIBDIR}/pkgconfig/maxtrace.pc ${LIBDIR}/pkgconfig/maxtrace-static.pc
    share/doc/maxtrace/LICENSE)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "the install tree lacks ${file}")
  endif()
endforeach()
