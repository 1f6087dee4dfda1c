// Blocks of eight consecutive matrices into and out of the AVX-512 lanes,
// and their scaling into [1, 2). Matrix l of a block starts at X + 9 l; in
// lanes, register k holds entry k of the eight matrices (lane l: matrix l).
// Entries 0..7 of matrix l are one unaligned row X + 9 l, and an 8x8
// transpose turns the eight rows into eight registers of one entry each;
// entry 8, X[9 l + 8] = X[8 (l + 1) + l], is lane l of the eight doubles at
// X + 8 (l + 1), one masked load or store each. Moves and exact bit
// operations only, apart from the scaling's products by a power of two,
// which are exact.
//
// Include only where MAXTRACE_SIMD_X86 is set, inside the AVX-512 region
// (simd/region_begin.hpp); it brings simd/lanes_avx512.hpp.
#ifndef MAXTRACE_SIMD_LANE_BLOCKS_AVX512_HPP
#define MAXTRACE_SIMD_LANE_BLOCKS_AVX512_HPP

#include <immintrin.h>

#include "simd/lanes_avx512.hpp"

namespace maxtrace {
namespace detail {
namespace avx512_lane {

/// Blocks of eight matrices in flight, in the rotation's batch and in the
/// derivative's: four chains (32 matrices) keep the divider, the adders and
/// the multipliers busy while each waits on its own Halley steps; fewer
/// chains leave the units idle, more spill registers than they hide (the
/// chain counts were compared with the range benchmarks of bench/).
constexpr int kChains = 4;
using ChainedLanes = Z<kChains>;
using ChainedMask = ZM<kChains>;

/// The 8x8 transpose of rows r[0..7] into out[0..7] (moves only): entries
/// 0..7 of eight matrices become eight registers of one entry each, and back.
inline void transpose8(const __m512d* r, __m512d* out) {
    __m512d t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_pd(r[i], r[i + 1]);      // r_i[0], r_i+1[0], r_i[2], r_i+1[2], ...
        t[i + 1] = _mm512_unpackhi_pd(r[i], r[i + 1]);  // r_i[1], r_i+1[1], r_i[3], r_i+1[3], ...
    }
    for (int h = 0; h < 8; h += 4) {
        u[h] = _mm512_shuffle_f64x2(t[h], t[h + 2], 0x88);      // entries 0, 4
        u[h + 1] = _mm512_shuffle_f64x2(t[h], t[h + 2], 0xDD);  // entries 2, 6
        u[h + 2] = _mm512_shuffle_f64x2(t[h + 1], t[h + 3], 0x88);  // entries 1, 5
        u[h + 3] = _mm512_shuffle_f64x2(t[h + 1], t[h + 3], 0xDD);  // entries 3, 7
    }
    out[0] = _mm512_shuffle_f64x2(u[0], u[4], 0x88);
    out[4] = _mm512_shuffle_f64x2(u[0], u[4], 0xDD);
    out[2] = _mm512_shuffle_f64x2(u[1], u[5], 0x88);
    out[6] = _mm512_shuffle_f64x2(u[1], u[5], 0xDD);
    out[1] = _mm512_shuffle_f64x2(u[2], u[6], 0x88);
    out[5] = _mm512_shuffle_f64x2(u[2], u[6], 0xDD);
    out[3] = _mm512_shuffle_f64x2(u[3], u[7], 0x88);
    out[7] = _mm512_shuffle_f64x2(u[3], u[7], 0xDD);
}

/// Eight consecutive matrices into lanes: x[k] holds entry k of each.
inline void load8(const double* X, __m512d* x) {
    __m512d rows[8];
    for (int l = 0; l < 8; ++l) rows[l] = _mm512_loadu_pd(X + 9 * l);
    transpose8(rows, x);
    __m512d last = _mm512_setzero_pd();
    for (int l = 0; l < 8; ++l) last = _mm512_mask_loadu_pd(last, static_cast<__mmask8>(1u << l), X + 8 * (l + 1));
    x[8] = last;
}

/// Lanes back into eight consecutive matrices. Row l covers entries 0..7 of
/// matrix l, which end before matrix l + 1 begins; entry 8 follows.
inline void store8(const __m512d* x, double* X) {
    __m512d rows[8];
    transpose8(x, rows);
    for (int l = 0; l < 8; ++l) _mm512_storeu_pd(X + 9 * l, rows[l]);
    for (int l = 0; l < 8; ++l) _mm512_mask_storeu_pd(X + 8 * (l + 1), static_cast<__mmask8>(1u << l), x[8]);
}

/// x scaled into [1, 2) by the single call's power of two, and the exponent
/// field b of each lane's largest |entry|. False when a lane is outside the
/// vector path's range (non-finite, zero, largest |entry| subnormal or at
/// least 2^1023): such blocks are left to the single call.
inline bool scale8(const __m512d* x, __m512d* scaled, __m512i& b) {
    // Largest |entry|, and x - x: +0 for finite x, NaN otherwise.
    __m512d m = _mm512_abs_pd(x[0]);
    __m512d nonfinite = _mm512_sub_pd(x[0], x[0]);
    for (int k = 1; k < 9; ++k) {
        m = _mm512_max_pd(m, _mm512_abs_pd(x[k]));
        nonfinite = _mm512_add_pd(nonfinite, _mm512_sub_pd(x[k], x[k]));
    }
    if (_mm512_cmp_pd_mask(nonfinite, _mm512_setzero_pd(), _CMP_NEQ_UQ) != 0) return false;
    // The exponent field b of m; lanes need b in [1, 2045].
    b = _mm512_srli_epi64(_mm512_castpd_si512(m), 52);
    const __mmask8 outside =
        _mm512_cmplt_epi64_mask(b, _mm512_set1_epi64(1)) | _mm512_cmpgt_epi64_mask(b, _mm512_set1_epi64(2045));
    if (outside != 0) return false;
    // 2^(1023 - b): power_of_two(exponent_into_binade(m, 0)), the single
    // call's factor for the same m, built from its bits in each lane.
    const __m512d factor = _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_sub_epi64(_mm512_set1_epi64(2046), b), 52));
    for (int k = 0; k < 9; ++k) scaled[k] = _mm512_mul_pd(x[k], factor);
    return true;
}

}  // namespace avx512_lane
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANE_BLOCKS_AVX512_HPP
