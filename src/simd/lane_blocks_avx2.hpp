// Blocks of four consecutive matrices into and out of the AVX2 lanes, and
// their scaling into [1, 2). Matrix l of a block starts at X + 9 l; in lanes,
// register k holds entry k of the four matrices (lane l: matrix l). Entries
// 0..7 move by loads, shuffles and stores (cheaper than gathers and
// scatters), entry 8 by scalar moves. Moves and exact bit operations only,
// apart from the scaling's products by a power of two, which are exact.
//
// Include only where MAXTRACE_SIMD_X86 is set, inside the AVX2 region
// (simd/region_begin.hpp); it brings simd/lanes_avx2.hpp.
#ifndef MAXTRACE_SIMD_LANE_BLOCKS_AVX2_HPP
#define MAXTRACE_SIMD_LANE_BLOCKS_AVX2_HPP

#include <immintrin.h>

#include "simd/lanes_avx2.hpp"

namespace maxtrace {
namespace detail {
namespace avx2_lane {

// Inlined into the block functions: passed through memory, their lane arrays
// would cost more than the arithmetic.
#define MAXTRACE_BLOCK_INLINE inline __attribute__((always_inline))

/// The 4x4 transpose of rows r[0..3] into out[0..3] (moves only). Entries
/// k..k+3 of four matrices become four lanes of entries k, k+1, k+2, k+3,
/// and back.
MAXTRACE_BLOCK_INLINE void transpose4(const __m256d* r, __m256d* out) {
    const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]);
    const __m256d t1 = _mm256_unpackhi_pd(r[0], r[1]);
    const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]);
    const __m256d t3 = _mm256_unpackhi_pd(r[2], r[3]);
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

/// Four consecutive matrices into lanes: x[k] holds entry k of each.
MAXTRACE_BLOCK_INLINE void load4(const double* X, D4* x) {
    for (int k = 0; k < 8; k += 4) {
        const __m256d rows[4] = {_mm256_loadu_pd(X + k), _mm256_loadu_pd(X + 9 + k), _mm256_loadu_pd(X + 18 + k),
                                 _mm256_loadu_pd(X + 27 + k)};
        __m256d lanes[4];
        transpose4(rows, lanes);
        for (int i = 0; i < 4; ++i) x[k + i] = {lanes[i]};
    }
    x[8] = {_mm256_setr_pd(X[8], X[17], X[26], X[35])};
}

/// Lanes back into four consecutive matrices.
MAXTRACE_BLOCK_INLINE void store4(const D4* x, double* X) {
    for (int k = 0; k < 8; k += 4) {
        const __m256d lanes[4] = {x[k].v, x[k + 1].v, x[k + 2].v, x[k + 3].v};
        __m256d rows[4];
        transpose4(lanes, rows);
        for (int l = 0; l < 4; ++l) _mm256_storeu_pd(X + 9 * l + k, rows[l]);
    }
    const __m128d low = _mm256_castpd256_pd128(x[8].v), high = _mm256_extractf128_pd(x[8].v, 1);
    _mm_storel_pd(X + 8, low);
    _mm_storeh_pd(X + 17, low);
    _mm_storel_pd(X + 26, high);
    _mm_storeh_pd(X + 35, high);
}

/// x scaled into [1, 2) by the single call's power of two, lane by lane, and
/// the exponent field b of each lane's largest |entry| (the factor is
/// 2^(1023 - b)). False when a lane is outside the vector path's range:
/// non-finite, zero, largest |entry| subnormal or at least 2^1023; such
/// blocks are left to the single call.
MAXTRACE_BLOCK_INLINE bool scale_lanes(const D4* x, D4* scaled, __m256i& b) {
    // Largest |entry|, and x - x: +0 for finite x, NaN otherwise.
    __m256d m = abs(x[0]).v;
    __m256d nonfinite = _mm256_sub_pd(x[0].v, x[0].v);
    for (int k = 1; k < 9; ++k) {
        m = _mm256_max_pd(m, abs(x[k]).v);
        nonfinite = _mm256_or_pd(nonfinite, _mm256_sub_pd(x[k].v, x[k].v));
    }
    if (_mm256_movemask_pd(_mm256_cmp_pd(nonfinite, _mm256_setzero_pd(), _CMP_NEQ_UQ)) != 0) return false;
    // The exponent field b of m; lanes need b in [1, 2045].
    b = _mm256_srli_epi64(_mm256_castpd_si256(m), 52);
    const __m256i low = _mm256_cmpgt_epi64(_mm256_set1_epi64x(1), b);
    const __m256i high = _mm256_cmpgt_epi64(b, _mm256_set1_epi64x(2045));
    if (!_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_set1_epi64x(-1))) return false;
    // 2^(1023 - b): power_of_two(exponent_into_binade(m, 0)), the single
    // call's factor for the same m, built from its bits in each lane.
    const D4 factor = {_mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(2046), b), 52))};
    for (int k = 0; k < 9; ++k) scaled[k] = x[k] * factor;
    return true;
}

#undef MAXTRACE_BLOCK_INLINE

}  // namespace avx2_lane
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANE_BLOCKS_AVX2_HPP
