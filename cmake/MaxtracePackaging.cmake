# Installation (headers, both libraries, CMake package, pkg-config file,
# licence) and the Octave package. Included by the top-level CMakeLists.txt.
#
# The install rules come in three components, so that a packager can split
# them (scripts/debian does):
#   maxtrace_runtime      the shared library, libmaxtrace.so.<major>
#   maxtrace_development  headers, libmaxtrace.a, the libmaxtrace.so link,
#                         the CMake package, maxtrace.pc and maxtrace-static.pc,
#                         the licence
#   maxtrace_octave       the Octave modules (bindings/octave/CMakeLists.txt)
#
# A parent project that adds maxtrace with add_subdirectory() installs nothing
# of it unless it asks (MAXTRACE_INSTALL=ON). Its own exported targets may
# still link maxtrace::maxtrace: maxtrace's targets are always in the export
# set maxtraceTargets, whose rules are then left out of the parent's install
# (EXCLUDE_FROM_ALL). A parent whose installed package links maxtrace sets
# MAXTRACE_INSTALL=ON, so that its consumers find maxtrace beside it.

set(MAXTRACE_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/maxtrace"
  CACHE STRING "Install directory of maxtrace's CMake package, relative to the prefix")
mark_as_advanced(MAXTRACE_CMAKE_INSTALL_DIR)

if(MAXTRACE_INSTALL)
  set(maxtrace_install_scope)
else()
  set(maxtrace_install_scope EXCLUDE_FROM_ALL)
endif()

install(TARGETS maxtrace maxtrace_static maxtrace_shared
  EXPORT maxtraceTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT maxtrace_development ${maxtrace_install_scope}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT maxtrace_runtime ${maxtrace_install_scope}
          NAMELINK_COMPONENT maxtrace_development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT maxtrace_runtime ${maxtrace_install_scope}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT maxtraceTargets
  NAMESPACE maxtrace::
  FILE maxtraceTargets.cmake
  DESTINATION ${MAXTRACE_CMAKE_INSTALL_DIR}
  COMPONENT maxtrace_development ${maxtrace_install_scope})

if(MAXTRACE_INSTALL)
  include(CMakePackageConfigHelpers)
  # Every public header: the C++ interface (*.hpp) and the C interface (*.h).
  install(DIRECTORY ${maxtrace_SOURCE_DIR}/include/maxtrace
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT maxtrace_development
    FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h")

  configure_package_config_file(
    ${maxtrace_SOURCE_DIR}/cmake/maxtraceConfig.cmake.in
    ${maxtrace_BINARY_DIR}/maxtraceConfig.cmake
    INSTALL_DESTINATION ${MAXTRACE_CMAKE_INSTALL_DIR})
  # 0.x and 0.y are as incompatible as any two major versions would be;
  # SameMajorVersion treats them as one series, which is the promise made.
  write_basic_package_version_file(
    ${maxtrace_BINARY_DIR}/maxtraceConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
  install(FILES
    ${maxtrace_BINARY_DIR}/maxtraceConfig.cmake
    ${maxtrace_BINARY_DIR}/maxtraceConfigVersion.cmake
    DESTINATION ${MAXTRACE_CMAKE_INSTALL_DIR}
    COMPONENT maxtrace_development)

  # pkg-config: the prefix is found from the .pc file's own location, so the
  # installed tree can be moved (or installed with --prefix) and still work;
  # a system-wide install under /usr names /usr itself, so that pkg-config
  # recognises its system directories and leaves them out of the flags.
  set(MAXTRACE_PC_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(MAXTRACE_PC_PREFIX "/usr")
  else()
    file(RELATIVE_PATH pc_to_prefix "/prefix/${MAXTRACE_PC_INSTALL_DIR}" "/prefix")
    string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
    set(MAXTRACE_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  endif()
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(MAXTRACE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(MAXTRACE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  # Two modules: maxtrace links whichever library the linker finds first for
  # -lmaxtrace (the shared one where both are installed; its Libs.private
  # serve a link made static as a whole, -static), and maxtrace-static names
  # the archive itself, so that a program linked with its flags never needs
  # libmaxtrace.so at run time.
  foreach(pc maxtrace maxtrace-static)
    configure_file(${maxtrace_SOURCE_DIR}/cmake/${pc}.pc.in ${maxtrace_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${maxtrace_BINARY_DIR}/${pc}.pc DESTINATION ${MAXTRACE_PC_INSTALL_DIR}
      COMPONENT maxtrace_development)
  endforeach()

  install(FILES ${maxtrace_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT maxtrace_development)
endif()

# Octave package: maxtrace-<version>.tar.gz in the build tree, installed in
# Octave with `pkg install`. Octave compiles it on the user's machine, so the
# package carries the library sources rather than a built library. The file
# list is globbed when the target runs, so a new source file needs no edit
# here.
if(MAXTRACE_MASTER_PROJECT)
  set(MAXTRACE_OCTAVE_PACKAGE "${maxtrace_BINARY_DIR}/maxtrace-${PROJECT_VERSION}.tar.gz")
  add_custom_target(octave-package
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE_DIR=${maxtrace_SOURCE_DIR}
      -DOUTPUT_DIR=${maxtrace_BINARY_DIR}
      -DVERSION=${PROJECT_VERSION}
      -P ${maxtrace_SOURCE_DIR}/cmake/make_octave_package.cmake
    BYPRODUCTS ${MAXTRACE_OCTAVE_PACKAGE}
    COMMENT "Octave package maxtrace-${PROJECT_VERSION}.tar.gz"
    VERBATIM)
endif()
# The Debian packages are made by scripts/debian from a build of their own.
