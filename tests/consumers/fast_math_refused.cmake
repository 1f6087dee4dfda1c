# A library source compiled with -ffast-math last on the command line (so
# that no later flag can undo it) must fail to compile, with a message that
# says why. Run with cmake -P and -DCXX_COMPILER=... -DSOURCE_DIR=...
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../support/compile_refused.cmake)
expect_compile_refused(
  IF_COMPILED "a library source compiled with -ffast-math; the guard did not fire"
  EXPECT "maxtrace must not be compiled with -ffast-math"
  SAYS "the guard's"
  COMMAND ${CXX_COMPILER} -std=c++17 -fsyntax-only -I${SOURCE_DIR}/include -I${SOURCE_DIR}/src
          ${SOURCE_DIR}/src/certified/closed_form/eigval.cpp -ffast-math)
