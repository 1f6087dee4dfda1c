# Builds a module with bindings/octave/build_mex.m, as a user without CMake
# would, in a folder of the build tree, with mex's -v so that mkoctfile echoes
# its compiler command lines: each source (the gateway and every library
# source) must be compiled with the library's flags (-O3 last, the arithmetic
# flags). Then the module is called once, against Octave's svd.
# Run with cmake -DOCTAVE_CLI=... -DSOURCE_DIR=... -DWORK_DIR=... -P.
cmake_minimum_required(VERSION 3.20)
if(NOT OCTAVE_CLI)
  message("maxtrace-test-skipped: octave-cli not found (Debian packages octave and liboctave-dev)")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(script "
outdir = '${WORK_DIR}';
gateways = {'maxtrace_rotation'};
mex_options = {'-v'};
run ('${SOURCE_DIR}/bindings/octave/build_mex.m');
A = [0.3 0.9 0.5; -0.7 0.1 0.6; 0.2 -0.4 -0.2];
[U, ~, V] = svd (A);
expected = V * diag ([1, 1, sign(det (V * U'))]) * U';
R = maxtrace_rotation (A);
if (! strncmp (which ('maxtrace_rotation'), outdir, numel (outdir)) || max (abs (R(:) - expected(:))) > 1e-12)
  error ('the module built by build_mex.m does not give the maximiser');
end
disp ('build_mex.m: the module works');
")
execute_process(
  COMMAND "${OCTAVE_CLI}" --no-gui --quiet --norc --no-history --eval "${script}"
  WORKING_DIRECTORY "${WORK_DIR}"
  OUTPUT_VARIABLE output ERROR_VARIABLE output
  RESULT_VARIABLE result)
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building or calling a module with build_mex.m failed (${result})")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/module_compile_flags.cmake)
file(STRINGS "${SOURCE_DIR}/cmake/library_sources.txt" sources REGEX "^[^#]")
list(LENGTH sources source_count)
math(EXPR source_count "${source_count} + 1")
check_module_compile_lines("${output}" "${SOURCE_DIR}" ${source_count} "build_mex.m")
