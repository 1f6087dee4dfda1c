// The exact route for single-precision matrices.
//
// Most matrices are solved in float arithmetic by the double route's
// quaternion kernel compiled for float lanes (lanes_scalar_f32.hpp for the
// single call, sixteen or eight floats a register for the batch), on
// B = 2^k A with its largest |entry| in [1, 2) (a power of two that float
// holds, so the scaling is exact). Float rounding in the quartic's
// coefficients, of about eps_f F^4, moves the computed root by
// eps_f F^4 / p'(l1), and the product with the adjugate squares its share
// in the eigenvector; the cofactors' own rounding, eps_f times the key
// matrix's size cubed, is small against the adjugate's c = p'(l1) while the
// gap is a fair fraction of |B|. So the float lanes are trusted only where
// p'(l1) >= 2^-5 F^3 (MAXTRACE_F32_GAP_FLOOR; kappa below 1024): a fraction
// of a percent of dense matrices falls below it. R is built from the float
// quaternion in double and rounded once (the float lanes'
// rotation_from_quaternion): built in float, its dozen roundings left R^T R
// - I near 9e-7, close to the 1e-6 promised. Measured over the tests'
// families at every float scale: R^T R - I within 1.1e-7, det R - 1 within
// 1.2e-7, the trace within 7e-8 |A|_F of the optimum, R within
// 2e-7 (1 + kappa) of the maximiser.
//
// Every other matrix (smaller gap, a Halley iteration that did not settle,
// a largest |entry| outside [2^-126, 2^126), zero or non-finite input) is
// widened without rounding (every float is a double) and solved by the
// double route, whose result (orthogonal to 2e-15, within 1e-14 (1 + kappa)
// of the maximiser, at every float scale; NaN for non-finite input, the
// identity for zero) is rounded once to float entry by entry.
//
// The choice between the two depends only on the float lanes' bits, which
// are the same in every lane type, so a batch, every vector width and the
// single call give the same bits.
#include "common/arithmetic_guard.hpp"

#include "exact/optimal_rotation_f32.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/fp_environment.hpp"
#include "exact/optimal_rotation.hpp"
#include "maxtrace/maxtrace.hpp"
#include "simd/lanes_scalar.hpp"
#include "simd/target.hpp"

namespace maxtrace {
namespace detail {
// The double lane's steps first: the float lane's R(q) is theirs.
#define MAXTRACE_LANE_NAMESPACE scalar_lane
#include "exact/quaternion_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE
}  // namespace detail
}  // namespace maxtrace

#include "simd/lanes_scalar_f32.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE scalar_lane_f32
#define MAXTRACE_LANE_GAP_FLOOR MAXTRACE_F32_GAP_FLOOR
#include "exact/quaternion_steps-inl.hpp"
#undef MAXTRACE_LANE_GAP_FLOOR
#undef MAXTRACE_LANE_NAMESPACE

namespace {

void narrow(const double* wide, float* R, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) R[k] = static_cast<float>(wide[k]);
}

/// B = 2^(127 - b) A, b the exponent field of the largest |entry|, when
/// b is in [1, 253] (the factor and B then normal floats); false otherwise
/// (non-finite, zero, or a largest |entry| outside [2^-126, 2^126)).
bool scale_into_float_binade(const float* A, float* B) {
    float m = 0.0f;
    for (int k = 0; k < 9; ++k) {
        const float size = std::fabs(A[k]);
        if (!(size <= std::numeric_limits<float>::max())) return false;
        m = size > m ? size : m;
    }
    std::uint32_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    const std::uint32_t b = bits >> 23;
    if (b < 1 || b > 253) return false;
    const std::uint32_t factor_bits = (254u - b) << 23;
    float factor;
    std::memcpy(&factor, &factor_bits, sizeof factor);
    for (int k = 0; k < 9; ++k) B[k] = A[k] * factor;
    return true;
}

}  // namespace

void optimal_rotation_one_f32_wide(const float* A, float* R) noexcept {
    double a[9];
    double r[9];
    std::copy(A, A + 9, a);
    optimal_rotation_one(a, r);
    narrow(r, R, 9);
}

void optimal_rotation_one_f32(const float* A, float* R) noexcept {
    float B[9];
    if (scale_into_float_binade(A, B) && scalar_lane_f32::quaternion_rotation<float, bool>(B, R)) return;
    optimal_rotation_one_f32_wide(A, R);
}

void optimal_rotation_range_f32_on(const float* A, float* R, std::size_t n, Target target) noexcept {
    const DefaultArithmetic default_arithmetic;
    target_entries(target).rotation_range_f32(A, R, n, optimal_rotation_one_f32, optimal_rotation_one_f32_wide);
}

void optimal_rotation_range_f32(const float* A, float* R, std::size_t n) noexcept {
    optimal_rotation_range_f32_on(A, R, n, Target::automatic);
}

}  // namespace detail

Mat3f optimal_rotation(const Mat3f& A) {
    const detail::DefaultArithmetic default_arithmetic;
    Mat3f R;
    detail::optimal_rotation_one_f32(A.data(), R.data());
    return R;
}

}  // namespace maxtrace
