// Internal interface of the second derivative of the maximiser: one matrix on
// raw pointers (for the C interface) and many in one call (for the batch).
// Each result is bit for bit the public single call's.
#ifndef MAXTRACE_EXACT_HESSIAN_HPP
#define MAXTRACE_EXACT_HESSIAN_HPP

#include <cstddef>

#include "simd/rotation_range_avx2.hpp"
#include "simd/rotation_range_avx512.hpp"
#include "exact/optimal_rotation.hpp"

namespace maxtrace {
namespace detail {

/// H := optimal_rotation_hvp(A, gR, dA) in the caller's floating-point
/// environment (the public call sets the default one). H may not overlap
/// the inputs.
void optimal_rotation_hvp_one(const double* A, const double* gR, const double* dA, double* H) noexcept;

/// optimal_rotation_hvp_one() for matrices i in [0, n) (nine doubles each),
/// in the default floating-point environment: the vector lanes of the
/// rotation's batch where `path` allows them and the processor has them
/// (AVX-512 or AVX2), every one the single call's bits.
void optimal_rotation_hvp_range(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                                RangePath path) noexcept;

#if MAXTRACE_EXACT_AVX2
/// The single call's product (unscaled) at B (scaled) with R = R(B), for the
/// scaled cotangent G and direction D, with the matrices' columns in AVX2
/// registers (simd/derivative_single_avx2.cpp): the portable single call's
/// bits. False, with nothing written, unless the tangent system's solve
/// through the adjugate is trusted. Only on a processor with AVX2.
bool hessian_single_avx2(const double* B, const double* R, const double* G, const double* D, double* H) noexcept;
#endif

#if MAXTRACE_EXACT_AVX2
/// The AVX2 range (simd/hessian_range_avx2.cpp), rotation and second
/// derivative in the same registers. Only on a processor with AVX2.
void hessian_range_avx2(const double* A, const double* gR, const double* dA, double* H, std::size_t n) noexcept;
#endif

#if MAXTRACE_EXACT_AVX512
/// The AVX-512 range (hessian_avx512.cpp), rotation and second derivative in
/// the same registers. Only on a processor with AVX-512F and DQ.
void hessian_range_avx512(const double* A, const double* gR, const double* dA, double* H, std::size_t n) noexcept;
#endif

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_EXACT_HESSIAN_HPP
