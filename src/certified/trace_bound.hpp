// Internal: a cheap test of the largest trace, for the certificate of the
// soundness layer (src/certified/maxtrace.cpp).
#ifndef MAXTRACE_SPECIFIED_TRACE_BOUND_HPP
#define MAXTRACE_SPECIFIED_TRACE_BOUND_HPP

#include "maxtrace/maxtrace.hpp"

namespace maxtrace {
namespace detail {

/// True when the largest trace max_R trace(R A) = s1 + s2 + sign(det A) s3
/// over the rotations is proved to be at most x, from the characteristic
/// quartic of A's key matrix alone (no eigenvalue, no eigenvector): one
/// evaluation of the quartic and its derivatives at x, each sign counted
/// only when the value clears a bound on its rounding. A true answer is a
/// proof; a false one proves nothing where another eigenvalue of the key
/// matrix lies close to x (near ties, nearly rank-one A, three nearly equal
/// singular values with det A < 0), and the caller must decide otherwise
/// there.
/// @param[in] A the matrix, finite
/// @param[in] x the candidate bound
bool optimal_trace_at_most(const Mat3& A, double x) noexcept;

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SPECIFIED_TRACE_BOUND_HPP
