// Internal interface of the exact route: many matrices in one call, for the
// batch front ends. Each result is bit for bit optimal_rotation() of its input.
#ifndef MAXTRACE_EXACT_OPTIMAL_ROTATION_HPP
#define MAXTRACE_EXACT_OPTIMAL_ROTATION_HPP

#include <cstddef>

#include "simd/target.hpp"

namespace maxtrace {
namespace detail {

/// R := optimal_rotation(A) on nine doubles, in the caller's floating-point
/// environment (the public call sets the default one around it). R may not
/// overlap A.
/// @param[in]  A the matrix, column-major
/// @param[out] R the rotation, column-major
void optimal_rotation_one(const double* A, double* R) noexcept;

/// optimal_rotation_one(), returning besides whether s2 of A is small
/// against s1 (s2 / s1 below 0.094) and A did not take the graded route:
/// the turn about A's leading singular direction is then resolved only to
/// about eps kappa, as the entries of A hold it. Alignment, which has the
/// points behind such an A, sums it again in a frame where it is graded.
bool optimal_rotation_one_thin(const double* A, double* R) noexcept;

/// R := optimal_rotation(A) for B = 2^k A already scaled (finite, largest
/// |entry| in [1, 2)): the kernel of optimal_rotation_one() without its
/// checks and scaling, for callers that need B themselves. Returns whether
/// B took the graded route (exact/graded_route.hpp).
bool optimal_rotation_scaled(const double* B, double* R) noexcept;

/// R + 9*i := optimal_rotation(A + 9*i) for i in [0, n). A and R must not
/// overlap. Never throws, allocates nothing. Runs on the widest vector
/// target the processor has (AVX-512, AVX2), unless the environment variable
/// MAXTRACE_SIMD names another (runnable_target()).
/// @param[in]  A n matrices, 9*n doubles
/// @param[out] R n rotations, 9*n doubles
/// @param[in]  n number of matrices
void optimal_rotation_range(const double* A, double* R, std::size_t n) noexcept;

/// optimal_rotation_range() on the given target; all give the same bits.
/// @param[in]  A      n matrices, 9*n doubles
/// @param[out] R      n rotations, 9*n doubles (must not overlap A)
/// @param[in]  n      number of matrices
/// @param[in]  target the code to use
void optimal_rotation_range_on(const double* A, double* R, std::size_t n, Target target) noexcept;

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_EXACT_OPTIMAL_ROTATION_HPP
