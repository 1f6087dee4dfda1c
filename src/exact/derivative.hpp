// Internal interface of the derivative of the maximiser: one matrix on raw
// pointers (for the C interface) and many in one call (for the batches).
// Each result is bit for bit the public single call's.
#ifndef MAXTRACE_EXACT_DERIVATIVE_HPP
#define MAXTRACE_EXACT_DERIVATIVE_HPP

#include <cstddef>

#include "simd/target.hpp"

namespace maxtrace {
namespace detail {

/// R := optimal_rotation(A), dR := its derivative in the direction dA, in the
/// caller's floating-point environment (the public calls set the default
/// one). The outputs may not overlap the inputs.
void optimal_rotation_jvp_one(const double* A, const double* dA, double* R, double* dR) noexcept;

/// gA := the gradient of sum gR o R(A), in the caller's floating-point
/// environment. gA may not overlap the inputs.
void optimal_rotation_vjp_one(const double* A, const double* gR, double* gA) noexcept;

/// optimal_rotation_jvp_one() for matrices i in [0, n) (nine doubles each),
/// on the given target; every target gives the same bits.
void optimal_rotation_jvp_range_on(const double* A, const double* dA, double* R, double* dR, std::size_t n,
                                   Target target) noexcept;

/// optimal_rotation_vjp_one() for matrices i in [0, n), on the given
/// target; every target gives the same bits.
void optimal_rotation_vjp_range_on(const double* A, const double* gR, double* gA, std::size_t n,
                                   Target target) noexcept;

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_EXACT_DERIVATIVE_HPP
