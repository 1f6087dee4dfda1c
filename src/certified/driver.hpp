// Internal interface of the driver (certified/driver.cpp): the algorithm with its
// fixed absolute tolerance, without the scaling and checks of the soundness
// layer (src/certified/maxtrace.cpp) that maxtrace() adds.
#ifndef MAXTRACE_SPECIFIED_DRIVER_HPP
#define MAXTRACE_SPECIFIED_DRIVER_HPP

#include "maxtrace/maxtrace.hpp"

namespace maxtrace {
namespace detail {

/// The three paths (symmetric finish, Newton iteration, singular-value path)
/// on A exactly as given, tolerance 1e-5 absolute. Same contract as maxtrace()
/// for A of order one; may throw stop_error. A is restored bit for bit.
void solve_unscaled(Mat3& A, Mat3& R, const int& method, const int& maxit, int& info);

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SPECIFIED_DRIVER_HPP
