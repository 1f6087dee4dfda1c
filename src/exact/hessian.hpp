// Internal interface of the second derivative of the maximiser: one matrix on
// raw pointers (for the C interface) and many in one call (for the batch).
// Each result is bit for bit the public single call's.
#ifndef MAXTRACE_EXACT_HESSIAN_HPP
#define MAXTRACE_EXACT_HESSIAN_HPP

#include <cstddef>

#include "simd/target.hpp"

namespace maxtrace {
namespace detail {

/// H := optimal_rotation_hvp(A, gR, dA) in the caller's floating-point
/// environment (the public call sets the default one). H may not overlap
/// the inputs.
void optimal_rotation_hvp_one(const double* A, const double* gR, const double* dA, double* H) noexcept;

/// optimal_rotation_hvp_one() for matrices i in [0, n) (nine doubles each),
/// in the default floating-point environment, on the given target; every
/// target gives the single call's bits.
void optimal_rotation_hvp_range(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                                Target target) noexcept;

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_EXACT_HESSIAN_HPP
