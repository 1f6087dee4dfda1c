// Internal interface of the derivative of the maximiser: one matrix on raw
// pointers (for the batches' fallback lanes and the C interface) and many in
// one call (for the batches). Each result is bit for bit the public single
// call's.
#ifndef MAXTRACE_EXACT_DERIVATIVE_HPP
#define MAXTRACE_EXACT_DERIVATIVE_HPP

#include <cstddef>

#include "simd/rotation_range_avx2.hpp"
#include "simd/rotation_range_avx512.hpp"
#include "exact/optimal_rotation.hpp"

namespace maxtrace {
namespace detail {

/// R := optimal_rotation(A), dR := its derivative in the direction dA, in the
/// caller's floating-point environment (the public calls set the default
/// one). The outputs may not overlap the inputs.
void optimal_rotation_jvp_one(const double* A, const double* dA, double* R, double* dR) noexcept;

/// gA := the gradient of sum gR o R(A), in the caller's floating-point
/// environment. gA may not overlap the inputs.
void optimal_rotation_vjp_one(const double* A, const double* gR, double* gA) noexcept;

/// optimal_rotation_jvp_one() for matrices i in [0, n) (nine doubles each);
/// the AVX2 lanes when `path` allows and the processor has them.
/// The single calls on count matrices: optimal_rotation_jvp_one (R and Out
/// = dR) or, for the cotangent, optimal_rotation_vjp_one (Out = gA; R is not
/// used and may be null). The vector batches' way for the lanes they leave.
void derivative_single_calls(const double* A, const double* X, bool cotangent, double* R, double* Out,
                             std::size_t count) noexcept;

void optimal_rotation_jvp_range_on(const double* A, const double* dA, double* R, double* dR, std::size_t n,
                                   RangePath path) noexcept;

/// optimal_rotation_vjp_one() for matrices i in [0, n).
void optimal_rotation_vjp_range_on(const double* A, const double* gR, double* gA, std::size_t n,
                                   RangePath path) noexcept;

#if MAXTRACE_EXACT_AVX2
/// The AVX2 part of the ranges (simd/derivative_range_avx2.cpp): dR (gA) of matrices
/// whose rotations R are already computed, four at a time; every lane bit
/// for bit the single call, the lanes the vector path does not take solved
/// by it. Only on a processor with AVX2.
void tangent_range_avx2(const double* A, const double* dA, double* R, double* dR, std::size_t n) noexcept;
void cotangent_range_avx2(const double* A, const double* gR, double* gA, std::size_t n) noexcept;
#endif

#if MAXTRACE_EXACT_AVX2
/// The single call's derivative at B = 2^exponent A (finite, nonzero) with
/// R = optimal_rotation(A), in the direction (cotangent false: dR) or for
/// the cotangent (true: gA) X, in AVX2 registers: the portable single call's
/// bits. False, with nothing written, unless X is finite, nonzero and of a
/// size whose result's factor is a normal power of two, and the tangent
/// system's solve through the adjugate is trusted. Only on a processor with
/// AVX2.
bool derivative_single_avx2(const double* B, const double* R, int exponent, const double* X, bool cotangent,
                            double* out) noexcept;
#endif

#if MAXTRACE_EXACT_AVX512
/// The AVX-512 ranges (simd/derivative_range_avx512.cpp): R and dR (gA) together, the
/// derivative kernel run on the rotation kernel's registers; every lane bit
/// for bit the single call. Only on a processor with AVX-512F and DQ.
void tangent_range_avx512(const double* A, const double* dA, double* R, double* dR, std::size_t n) noexcept;
void cotangent_range_avx512(const double* A, const double* gR, double* gA, std::size_t n) noexcept;
#endif

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_EXACT_DERIVATIVE_HPP
