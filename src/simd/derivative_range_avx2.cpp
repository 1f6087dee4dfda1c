// The derivative batches in AVX2 registers, fused with the rotation: four
// consecutive matrices are loaded and transposed into lanes and scaled by
// the single call's power of two, the quaternion kernel gives R in
// registers (eight at a time as two interleaved chains of four), and the
// derivative kernel then runs on each chain of four with its directions (or
// cotangents), before R and the result are transposed back. Every lane gets
// the single call's bits: a lane that either kernel does not trust, a block
// with an input outside the lanes' scaling range and the last few matrices
// are solved by the single calls handed over (the policy of
// simd/blocks-inl.hpp).
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include <type_traits>

#define MAXTRACE_REGION_AVX2
#include "simd/region_begin.hpp"

#include "simd/lane_blocks_avx2.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx2_lane
#include "exact/derivative_steps-inl.hpp"
#include "exact/quaternion_steps-inl.hpp"
#include "simd/blocks-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

// The helpers are inlined into the block functions: passed through memory,
// their lane arrays would cost more than the arithmetic.
#define MAXTRACE_INLINE inline __attribute__((always_inline))

using avx2_lane::D4;
using avx2_lane::load4;
using avx2_lane::scale_lanes;
using avx2_lane::store4;
using avx2_lane::D8;
using avx2_lane::M4;
using avx2_lane::M8;

/// The result's factor 2^(kA - kX) = 2^(bX - bA) in each lane, as the single
/// call's power_of_two(); false when a lane's exponent is outside the
/// normal range [-1022, 1023] (the single call then rounds through ldexp).
MAXTRACE_INLINE bool result_factor(__m256i b_matrix, __m256i b_direction, D4& factor) {
    const __m256i biased = _mm256_add_epi64(_mm256_sub_epi64(b_direction, b_matrix), _mm256_set1_epi64x(1023));
    const __m256i low = _mm256_cmpgt_epi64(_mm256_set1_epi64x(1), biased);
    const __m256i high = _mm256_cmpgt_epi64(biased, _mm256_set1_epi64x(2046));
    if (!_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_set1_epi64x(-1))) return false;
    factor = {_mm256_castsi256_pd(_mm256_slli_epi64(biased, 52))};
    return true;
}

/// The derivative kernel on one chain of four: out = the scaled derivative,
/// and the lanes whose tangent system is trusted.
MAXTRACE_INLINE M4 derivative_lanes(const D4* B, const D4* X, const D4* R, D4 factor, DerivativeMode mode, D4* out) {
    using namespace avx2_lane;
    D4 P[6];
    tangent_matrix(B, R, P);
    TangentInverse<D4> f;
    const M4 trusted = invert_tangent_matrix<D4, M4>(P, f);
    D4 r[3], w[3];
    if (mode == DerivativeMode::tangent) {
        tangent_rhs(X, R, r);
    } else {
        cotangent_rhs(X, R, r);
    }
    solve_tangent(f, r, w);
    if (mode == DerivativeMode::tangent) {
        times_cross_matrix(R, w, out);
    } else {
        times_cross_matrix_transposed(R, w, out);
    }
    for (int k = 0; k < 9; ++k) out[k] = out[k] * factor;
    return trusted;
}

/// Stores the four lanes (R only for the tangent) and solves again, by the
/// single call, those `good` does not mark (bit l: lane l).
void store_or_solve(const D4* r, const D4* out, int good, const double* A, const double* X, DerivativeMode mode,
                    DerivativeCalls single, double* R, double* Out) {
    if (mode == DerivativeMode::tangent) store4(r, R);
    store4(out, Out);
    avx2_lane::solve_again<4>(static_cast<unsigned>(good), [&](int l) {
        single(A + 9 * l, X + 9 * l, mode, mode == DerivativeMode::tangent ? R + 9 * l : nullptr, Out + 9 * l, 1);
    });
}

/// Four matrices loaded into lanes and scaled; false when a lane is outside
/// the vector path's scaling range.
MAXTRACE_INLINE bool load_scaled(const double* A, D4* B, __m256i& b) {
    D4 a[9];
    load4(A, a);
    return scale_lanes(a, B, b);
}

/// The derivative for one chain of four whose rotations r are in lanes.
void derivative_chain(const D4* B, __m256i b_matrix, const D4* r, M4 rotation_trusted, const double* A,
                      const double* X, DerivativeMode mode, DerivativeCalls single, double* R, double* Out) {
    D4 Y[9], factor;
    __m256i b_direction;
    if (!load_scaled(X, Y, b_direction) || !result_factor(b_matrix, b_direction, factor)) {
        single(A, X, mode, R, Out, 4);
        return;
    }
    D4 out[9];
    const M4 trusted = derivative_lanes(B, Y, r, factor, mode, out);
    store_or_solve(r, out, _mm256_movemask_pd(_mm256_and_pd(trusted.m, rotation_trusted.m)), A, X, mode, single, R,
                   Out);
}

void four(const double* A, const double* X, DerivativeMode mode, DerivativeCalls single, double* R, double* Out) {
    D4 B[9], r[9];
    __m256i b_matrix;
    if (!load_scaled(A, B, b_matrix)) {
        single(A, X, mode, R, Out, 4);
        return;
    }
    const M4 rotation_trusted = avx2_lane::quaternion_rotation<D4, M4>(B, r);
    derivative_chain(B, b_matrix, r, rotation_trusted, A, X, mode, single, R, Out);
}

/// Eight matrices: the rotations as two interleaved chains of four (the
/// latency of one chain's Halley steps hidden behind the other's), then the
/// derivative one chain at a time, whose live values would not fit the
/// registers twice.
void eight(const double* A, const double* X, DerivativeMode mode, DerivativeCalls single, double* R, double* Out) {
    D4 lo[9], hi[9];
    __m256i b_lo, b_hi;
    if (!load_scaled(A, lo, b_lo) || !load_scaled(A + 36, hi, b_hi)) {
        four(A, X, mode, single, R, Out);
        four(A + 36, X + 36, mode, single, R == nullptr ? nullptr : R + 36, Out + 36);
        return;
    }
    D8 B[9], r[9];
    for (int k = 0; k < 9; ++k) B[k] = {lo[k], hi[k]};
    const M8 rotation_trusted = avx2_lane::quaternion_rotation<D8, M8>(B, r);
    D4 r_lo[9], r_hi[9];
    for (int k = 0; k < 9; ++k) {
        r_lo[k] = r[k].lo;
        r_hi[k] = r[k].hi;
    }
    derivative_chain(lo, b_lo, r_lo, rotation_trusted.lo, A, X, mode, single, R, Out);
    derivative_chain(hi, b_hi, r_hi, rotation_trusted.hi, A + 36, X + 36, mode, single,
                     R == nullptr ? nullptr : R + 36, Out + 36);
}

void range(const double* A, const double* X, DerivativeMode mode, DerivativeCalls single, double* R, double* Out,
           std::size_t n) {
    auto R_at = [R](std::size_t i) { return R == nullptr ? nullptr : R + 9 * i; };
    avx2_lane::run_range<8, 4>(
        n, [&](std::size_t i) { eight(A + 9 * i, X + 9 * i, mode, single, R_at(i), Out + 9 * i); },
        [&](std::size_t i) { four(A + 9 * i, X + 9 * i, mode, single, R_at(i), Out + 9 * i); },
        [&](std::size_t i, std::size_t count) { single(A + 9 * i, X + 9 * i, mode, R_at(i), Out + 9 * i, count); });
}

#undef MAXTRACE_INLINE

}  // namespace

void derivative_range_avx2(const double* A, const double* X, DerivativeMode mode, double* R, double* Out,
                           std::size_t n, DerivativeCalls single) noexcept {
    range(A, X, mode, single, R, Out, n);
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
