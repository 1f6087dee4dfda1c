# Checks what the build's shared libmaxtrace exports and how it is named: the
# public C and C++ interface, nothing of maxtrace::detail or of the kernels'
# helpers, and the soname libmaxtrace.so.<major>. Run with cmake -P and
#   -DLIBRARY=<libmaxtrace.so> -DMAJOR=<major version> -DNM=... -DREADELF=...
cmake_minimum_required(VERSION 3.20)
if(NOT NM OR NOT READELF)
  message("maxtrace-test-skipped: nm or readelf not found")
  return()
endif()
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REGEX MATCHALL "[^\n]*maxtrace::detail[^\n]*" internal "${symbols}")
if(internal)
  string(REPLACE ";" "\n" internal "${internal}")
  message(FATAL_ERROR "libmaxtrace.so exports internals:\n${internal}")
endif()
foreach(public
    "maxtrace::maxtrace(" "maxtrace::solve(" "maxtrace::optimal_rotation(" "maxtrace::maxtrace_batch("
    "maxtrace::optimal_rotation_batch(" "maxtrace::eigval(" "maxtrace::umxves(" "maxtrace::stop_error::stop_error("
    "maxtrace::align(" "maxtrace_solve" "maxtrace_solve_batch" "maxtrace_optimal_rotation"
    "maxtrace_optimal_rotation_batch" "maxtrace_align"
    "maxtrace::optimal_rotation_jvp(" "maxtrace::optimal_rotation_vjp(" "maxtrace::optimal_rotation_jacobian("
    "maxtrace::optimal_rotation_condition(" "maxtrace::optimal_rotation_jvp_batch(" "maxtrace::optimal_rotation_vjp_batch("
    "maxtrace_optimal_rotation_jvp" "maxtrace_optimal_rotation_vjp" "maxtrace_optimal_rotation_condition"
    "maxtrace_optimal_rotation_jvp_batch" "maxtrace_optimal_rotation_vjp_batch"
    "maxtrace_optimal_rotation_f32" "maxtrace_optimal_rotation_batch_f32"
    "maxtrace::rmsd_to_reference(" "maxtrace::rmsd_matrix(" "maxtrace::superpose(" "maxtrace::align_similarity("
    "maxtrace_rmsd_to_reference" "maxtrace_rmsd_matrix" "maxtrace_superpose" "maxtrace_align_similarity")
  string(FIND "${symbols}" " ${public}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "libmaxtrace.so does not export ${public}")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT dynamic MATCHES "SONAME[^\n]*\\[libmaxtrace\\.so\\.${MAJOR}\\]")
  message(FATAL_ERROR "libmaxtrace.so's soname is not libmaxtrace.so.${MAJOR}:\n${dynamic}")
endif()
message(STATUS "libmaxtrace.so.${MAJOR} exports the public interface only")
