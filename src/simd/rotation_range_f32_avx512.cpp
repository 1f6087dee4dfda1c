// The single-precision exact route's batch in AVX-512 registers: sixteen
// consecutive matrices are loaded and transposed into lanes (entry k of
// sixteen matrices in one register), scaled into [1, 2) by the single call's
// power of two, solved by the quaternion kernel instantiated for sixteen
// float lanes and transposed back into place. kChains blocks of sixteen run
// as independent chains side by side. Every lane gets the single call's
// bits: a lane the float kernel does not trust, or outside its scaling
// range, is solved as the single call solves it, by the double route; the
// last few matrices by the float single call (the policy of
// simd/blocks-inl.hpp, with the scaling range judged lane by lane, which the
// float lanes do at no cost).
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include <type_traits>

#include "exact/float_gap_floor.hpp"

#define MAXTRACE_REGION_AVX512
#include "simd/region_begin.hpp"

#include "simd/lanes_avx512.hpp"

namespace maxtrace {
namespace detail {
// The double lanes' steps first: the float lanes' R(q) is theirs.
#define MAXTRACE_LANE_NAMESPACE avx512_lane
#include "exact/quaternion_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE
}  // namespace detail
}  // namespace maxtrace

#include "simd/lanes_avx512_f32.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx512_lane_f32
#define MAXTRACE_LANE_GAP_FLOOR MAXTRACE_F32_GAP_FLOOR
// The float lanes hand the lanes they do not trust to the widened route,
// not to the single call, so they ask the whole grading test themselves.
#define MAXTRACE_LANE_WHOLE_GRADED_TEST
#include "exact/quaternion_steps-inl.hpp"
#include "simd/blocks-inl.hpp"
#undef MAXTRACE_LANE_WHOLE_GRADED_TEST
#undef MAXTRACE_LANE_GAP_FLOOR
#undef MAXTRACE_LANE_NAMESPACE

namespace {

/// Blocks of sixteen matrices in flight (four: 64 matrices, enough to hide
/// the Halley steps' division latency; two were 5 % slower).
constexpr int kChains = 4;

}  // namespace

// The lane types of the blocks below, laid out here, inside the AVX-512
// region (the register-layout rule of simd/region_begin.hpp).
template struct avx512_lane_f32::F<1>;
template struct avx512_lane_f32::F<kChains>;
template struct avx512_lane::Z<2>;

namespace {

using Lanes = avx512_lane_f32::F<kChains>;
using Mask = avx512_lane_f32::FM<kChains>;

/// Two 8x8 transposes side by side (moves only): row l of r holds entries
/// 0..7 of matrix l in its low half and of matrix l + 8 in its high half;
/// out[k] then holds entry k of matrices 0..15 in lanes 0..15. The same
/// moves take those registers back to rows.
inline void transpose8x8_twice(const __m512* r, __m512* out) {
    __m512 t[8], s[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int h = 0; h < 8; h += 4) {
        s[h] = _mm512_shuffle_ps(t[h], t[h + 2], 0x44);      // entries 0, 4 of four rows
        s[h + 1] = _mm512_shuffle_ps(t[h], t[h + 2], 0xEE);  // entries 1, 5
        s[h + 2] = _mm512_shuffle_ps(t[h + 1], t[h + 3], 0x44);  // entries 2, 6
        s[h + 3] = _mm512_shuffle_ps(t[h + 1], t[h + 3], 0xEE);  // entries 3, 7
    }
    // 128-bit blocks (a0 b0 a2 b2) and (a1 b1 a3 b3) of s[j] = a, s[j + 4] = b.
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    for (int j = 0; j < 4; ++j) {
        out[j] = _mm512_permutex2var_ps(s[j], low, s[j + 4]);
        out[j + 4] = _mm512_permutex2var_ps(s[j], high, s[j + 4]);
    }
}

/// Sixteen consecutive matrices (lane l is A + 9 l) loaded into lanes and
/// scaled into B as the single call scales them. Returns the lanes inside
/// the float kernel's scaling range (finite, largest |entry| with exponent
/// field b in [1, 253]); the others are solved by the double route.
__mmask16 load_and_scale(const float* A, __m512* B) {
    __m512 rows[8], a[9];
    for (int l = 0; l < 8; ++l)
        rows[l] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(A + 9 * l)),
                                     _mm256_loadu_ps(A + 9 * (l + 8)), 1);
    transpose8x8_twice(rows, a);
    // Entry 8 of matrix l, A[9 l + 8] = A[8 (l + 1) + l]: lane l of the
    // sixteen floats from A + 8 (l + 1), one masked load each, in two chains.
    __m512 last_low = _mm512_setzero_ps(), last_high = _mm512_setzero_ps();
    for (int l = 0; l < 8; ++l) {
        last_low = _mm512_mask_loadu_ps(last_low, static_cast<__mmask16>(1u << l), A + 8 * (l + 1));
        last_high = _mm512_mask_loadu_ps(last_high, static_cast<__mmask16>(1u << (l + 8)), A + 8 * (l + 9));
    }
    a[8] = _mm512_mask_blend_ps(static_cast<__mmask16>(0xFF00), last_low, last_high);
    __m512 m = _mm512_abs_ps(a[0]);
    __m512 nonfinite = _mm512_sub_ps(a[0], a[0]);
    for (int k = 1; k < 9; ++k) {
        m = _mm512_max_ps(m, _mm512_abs_ps(a[k]));
        nonfinite = _mm512_add_ps(nonfinite, _mm512_sub_ps(a[k], a[k]));
    }
    const __mmask16 finite = _mm512_cmp_ps_mask(nonfinite, _mm512_setzero_ps(), _CMP_EQ_OQ);
    const __m512i b = _mm512_srli_epi32(_mm512_castps_si512(m), 23);
    const __mmask16 inside = _mm512_cmpge_epi32_mask(b, _mm512_set1_epi32(1)) &
                             _mm512_cmple_epi32_mask(b, _mm512_set1_epi32(253));
    // 2^(127 - b), from its bits; lanes outside get some power of two or
    // garbage, and are not used.
    const __m512 factor = _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_sub_epi32(_mm512_set1_epi32(254), b), 23));
    for (int k = 0; k < 9; ++k) B[k] = _mm512_mul_ps(a[k], factor);
    return static_cast<__mmask16>(finite & inside);
}

/// Writes the lanes of r to R + 9 l, then solves the lanes `good` does not
/// mark by the double route over what was written.
void store_or_solve(const __m512* r, __mmask16 good, const float* A, float* R, RotationCallF32 wide) {
    __m512 rows[8];
    transpose8x8_twice(r, rows);
    // Row l: entries 0..7 of matrices l and l + 8, which end before entry 8.
    for (int l = 0; l < 8; ++l) {
        _mm256_storeu_ps(R + 9 * l, _mm512_castps512_ps256(rows[l]));
        _mm256_storeu_ps(R + 9 * (l + 8), _mm512_extractf32x8_ps(rows[l], 1));
    }
    alignas(64) float last[16];
    _mm512_store_ps(last, r[8]);
    for (int l = 0; l < 16; ++l) R[9 * l + 8] = last[l];
    avx512_lane_f32::solve_again<16>(good, [&](int l) { wide(A + 9 * l, R + 9 * l); });
}

template <int Chains>
void solve_blocks(const float* A, float* R, RotationCallF32 wide) {
    avx512_lane_f32::F<Chains> B[9], r[9];
    __mmask16 inside[Chains];
    for (int c = 0; c < Chains; ++c) {
        __m512 b[9];
        inside[c] = load_and_scale(A + 144 * c, b);
        for (int k = 0; k < 9; ++k) B[k].v[c] = b[k];
    }
    const avx512_lane_f32::FM<Chains> trusted =
        avx512_lane_f32::quaternion_rotation<avx512_lane_f32::F<Chains>, avx512_lane_f32::FM<Chains>>(B, r);
    for (int c = 0; c < Chains; ++c) {
        __m512 out[9];
        for (int k = 0; k < 9; ++k) out[k] = r[k].v[c];
        store_or_solve(out, static_cast<__mmask16>(trusted.m[c] & inside[c]), A + 144 * c, R + 144 * c, wide);
    }
}

}  // namespace

void rotation_range_f32_avx512(const float* A, float* R, std::size_t n, RotationCallF32 one,
                               RotationCallF32 wide) noexcept {
    avx512_lane_f32::run_range<16 * kChains, 16>(
        n, [&](std::size_t i) { solve_blocks<kChains>(A + 9 * i, R + 9 * i, wide); },
        [&](std::size_t i) { solve_blocks<1>(A + 9 * i, R + 9 * i, wide); },
        [&](std::size_t i, std::size_t count) {
            for (std::size_t l = i; l < i + count; ++l) one(A + 9 * l, R + 9 * l);
        });
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
