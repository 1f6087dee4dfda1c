// The Hessian-vector product batch in AVX2 registers, fused with the
// rotation as the first derivative's AVX2 batch is
// (derivative_range_avx2.cpp): four consecutive matrices, cotangents and
// directions are loaded and transposed into lanes and scaled by the single
// call's powers of two, the quaternion kernel gives R in registers (eight at
// a time as two interleaved chains of four), and the second derivative's
// kernel (hessian_steps-inl.hpp) then runs on each chain of four. Every lane
// gets the single call's bits; a lane that either kernel does not trust,
// a block with an input outside the vector path's scaling range or a result
// factor outside the normal range, and the last few matrices are solved by
// the single call (the policy of simd/blocks-inl.hpp).
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include <cstddef>
#include <type_traits>

#define MAXTRACE_REGION_AVX2
#include "simd/region_begin.hpp"

#include "simd/lane_blocks_avx2.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx2_lane
#include "exact/derivative_steps-inl.hpp"
#include "exact/hessian_steps-inl.hpp"
#include "exact/quaternion_steps-inl.hpp"
#include "simd/blocks-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

// The helpers are inlined into the block functions: passed through memory,
// their lane arrays would cost more than the arithmetic.
#define MAXTRACE_INLINE inline __attribute__((always_inline))

using avx2_lane::D4;
using avx2_lane::D8;
using avx2_lane::load4;
using avx2_lane::M4;
using avx2_lane::M8;
using avx2_lane::scale_lanes;
using avx2_lane::store4;

/// The single calls on count matrices.
void single_calls(const double* A, const double* G, const double* X, double* H, std::size_t count,
                  HessianCalls one) {
    one(A, G, X, H, count);
}

/// 2^(bG + bX - 2 bA) in each lane, as the single call's power_of_two() of
/// 2k - a - b; false when a lane's exponent is outside the normal range.
MAXTRACE_INLINE bool result_factor(__m256i b_matrix, __m256i b_cotangent, __m256i b_direction, D4& factor) {
    const __m256i biased = _mm256_add_epi64(
        _mm256_sub_epi64(_mm256_add_epi64(b_cotangent, b_direction), _mm256_add_epi64(b_matrix, b_matrix)),
        _mm256_set1_epi64x(1023));
    const __m256i low = _mm256_cmpgt_epi64(_mm256_set1_epi64x(1), biased);
    const __m256i high = _mm256_cmpgt_epi64(biased, _mm256_set1_epi64x(2046));
    if (!_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_set1_epi64x(-1))) return false;
    factor = {_mm256_castsi256_pd(_mm256_slli_epi64(biased, 52))};
    return true;
}

/// Four matrices loaded into lanes and scaled; false when a lane is outside
/// the vector path's scaling range.
MAXTRACE_INLINE bool load_scaled(const double* A, D4* B, __m256i& b) {
    D4 a[9];
    load4(A, a);
    return scale_lanes(a, B, b);
}

/// The second derivative for one chain of four whose rotations r are in
/// lanes: stored where trusted, the other lanes solved by the single call.
void hessian_chain(const D4* B, __m256i b_matrix, const D4* r, M4 rotation_trusted, const double* A,
                   const double* G, const double* X, double* H, HessianCalls one) {
    D4 g[9], x[9], factor;
    __m256i b_cotangent, b_direction;
    if (!load_scaled(G, g, b_cotangent) || !load_scaled(X, x, b_direction) ||
        !result_factor(b_matrix, b_cotangent, b_direction, factor)) {
        single_calls(A, G, X, H, 4, one);
        return;
    }
    D4 P[6];
    avx2_lane::tangent_matrix(B, r, P);
    avx2_lane::TangentInverse<D4> f;
    const M4 trusted = avx2_lane::invert_tangent_matrix<D4, M4>(P, f);
    const auto solve = [&f](const D4* in, D4* out) { avx2_lane::solve_tangent(f, in, out); };
    D4 out[9];
    avx2_lane::hessian_product(P, r, g, x, solve, avx2_lane::Unrestricted{}, out);
    for (int k = 0; k < 9; ++k) out[k] = out[k] * factor;
    const int good = _mm256_movemask_pd(_mm256_and_pd(trusted.m, rotation_trusted.m));
    store4(out, H);
    avx2_lane::solve_again<4>(static_cast<unsigned>(good), [&](int l) {
        single_calls(A + 9 * l, G + 9 * l, X + 9 * l, H + 9 * l, 1, one);
    });
}

void four(const double* A, const double* G, const double* X, double* H, HessianCalls one) {
    D4 B[9], r[9];
    __m256i b_matrix;
    if (!load_scaled(A, B, b_matrix)) {
        single_calls(A, G, X, H, 4, one);
        return;
    }
    const M4 rotation_trusted = avx2_lane::quaternion_rotation<D4, M4>(B, r);
    hessian_chain(B, b_matrix, r, rotation_trusted, A, G, X, H, one);
}

/// Eight matrices: the rotations as two interleaved chains of four, then the
/// second derivative one chain at a time.
void eight(const double* A, const double* G, const double* X, double* H, HessianCalls one) {
    D4 lo[9], hi[9];
    __m256i b_lo, b_hi;
    if (!load_scaled(A, lo, b_lo) || !load_scaled(A + 36, hi, b_hi)) {
        four(A, G, X, H, one);
        four(A + 36, G + 36, X + 36, H + 36, one);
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
    hessian_chain(lo, b_lo, r_lo, rotation_trusted.lo, A, G, X, H, one);
    hessian_chain(hi, b_hi, r_hi, rotation_trusted.hi, A + 36, G + 36, X + 36, H + 36, one);
}

#undef MAXTRACE_INLINE

}  // namespace

void hessian_range_avx2(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                        HessianCalls one) noexcept {
    avx2_lane::run_range<8, 4>(
        n, [&](std::size_t i) { eight(A + 9 * i, gR + 9 * i, dA + 9 * i, H + 9 * i, one); },
        [&](std::size_t i) { four(A + 9 * i, gR + 9 * i, dA + 9 * i, H + 9 * i, one); },
        [&](std::size_t i, std::size_t count) {
            single_calls(A + 9 * i, gR + 9 * i, dA + 9 * i, H + 9 * i, count, one);
        });
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
