// The single-precision exact route's batch in AVX2 registers: eight
// consecutive matrices are loaded and transposed into lanes (entry k of
// eight matrices in one register), scaled into [1, 2) by the single call's
// power of two, solved by the quaternion kernel instantiated for eight float
// lanes, and transposed back into place. kChains blocks of eight run as
// independent chains side by side. Every lane gets the single call's bits: a
// lane the float kernel does not trust, or outside its scaling range, is
// solved as the single call solves it, by the double route; the last few
// matrices by the float single call (the policy of simd/blocks-inl.hpp, with
// the scaling range judged lane by lane, which the float lanes do at no cost).
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include <type_traits>

#include "exact/float_gap_floor.hpp"

#define MAXTRACE_REGION_AVX2
#include "simd/region_begin.hpp"

#include "simd/lanes_avx2.hpp"

namespace maxtrace {
namespace detail {
// The double lanes' steps first: the float lanes' R(q) is theirs.
#define MAXTRACE_LANE_NAMESPACE avx2_lane
#include "exact/quaternion_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE
}  // namespace detail
}  // namespace maxtrace

#include "simd/lanes_avx2_f32.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx2_lane_f32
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

/// Blocks of eight matrices in flight.
constexpr int kChains = 2;

}  // namespace

// The lane types of the blocks below, laid out here, inside the AVX2 region
// (the register-layout rule of simd/region_begin.hpp).
template struct avx2_lane_f32::G<1>;
template struct avx2_lane_f32::G<kChains>;

namespace {

/// The 8x8 transpose of rows r[0..7] into out[0..7] (moves only): entries
/// 0..7 of eight matrices become eight registers of one entry each, and back.
inline void transpose8x8(const __m256* r, __m256* out) {
    __m256 t[8], s[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int h = 0; h < 8; h += 4) {
        s[h] = _mm256_shuffle_ps(t[h], t[h + 2], 0x44);      // entries 0, 4 of four rows
        s[h + 1] = _mm256_shuffle_ps(t[h], t[h + 2], 0xEE);  // entries 1, 5
        s[h + 2] = _mm256_shuffle_ps(t[h + 1], t[h + 3], 0x44);  // entries 2, 6
        s[h + 3] = _mm256_shuffle_ps(t[h + 1], t[h + 3], 0xEE);  // entries 3, 7
    }
    for (int j = 0; j < 4; ++j) {
        out[j] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x20);
        out[j + 4] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x31);
    }
}

/// Eight consecutive matrices (lane l is A + 9 l) loaded, transposed into
/// lanes and scaled into B as the single call scales them. Returns the lanes
/// (bit l: lane l) inside the float kernel's scaling range (finite, largest
/// |entry| with exponent field b in [1, 253]).
unsigned load_and_scale(const float* A, __m256* B) {
    __m256 rows[8], a[9];
    for (int l = 0; l < 8; ++l) rows[l] = _mm256_loadu_ps(A + 9 * l);
    transpose8x8(rows, a);
    a[8] = _mm256_setr_ps(A[8], A[17], A[26], A[35], A[44], A[53], A[62], A[71]);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 m = _mm256_andnot_ps(sign, a[0]);
    __m256 nonfinite = _mm256_sub_ps(a[0], a[0]);
    for (int k = 1; k < 9; ++k) {
        m = _mm256_max_ps(m, _mm256_andnot_ps(sign, a[k]));
        nonfinite = _mm256_add_ps(nonfinite, _mm256_sub_ps(a[k], a[k]));
    }
    const __m256 finite = _mm256_cmp_ps(nonfinite, _mm256_setzero_ps(), _CMP_EQ_OQ);
    const __m256i b = _mm256_srli_epi32(_mm256_castps_si256(m), 23);
    const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(1), b);
    const __m256i above = _mm256_cmpgt_epi32(b, _mm256_set1_epi32(253));
    const __m256 outside = _mm256_castsi256_ps(_mm256_or_si256(below, above));
    const __m256 factor = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(254), b), 23));
    for (int k = 0; k < 9; ++k) B[k] = _mm256_mul_ps(a[k], factor);
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_andnot_ps(outside, finite)));
}

/// Writes the lanes of r to R + 9 l, then solves the lanes `good` does not
/// mark by the double route over what was written.
void store_or_solve(const __m256* r, unsigned good, const float* A, float* R, RotationCallF32 wide) {
    __m256 rows[8];
    transpose8x8(r, rows);
    // Row l: entries 0..7 of matrix l, which end before its entry 8.
    for (int l = 0; l < 8; ++l) _mm256_storeu_ps(R + 9 * l, rows[l]);
    alignas(32) float last[8];
    _mm256_store_ps(last, r[8]);
    for (int l = 0; l < 8; ++l) R[9 * l + 8] = last[l];
    avx2_lane_f32::solve_again<8>(good, [&](int l) { wide(A + 9 * l, R + 9 * l); });
}

template <int Chains>
void solve_blocks(const float* A, float* R, RotationCallF32 wide) {
    avx2_lane_f32::G<Chains> B[9], r[9];
    unsigned inside[Chains];
    for (int c = 0; c < Chains; ++c) {
        __m256 b[9];
        inside[c] = load_and_scale(A + 72 * c, b);
        for (int k = 0; k < 9; ++k) B[k].v[c] = b[k];
    }
    const avx2_lane_f32::GM<Chains> trusted =
        avx2_lane_f32::quaternion_rotation<avx2_lane_f32::G<Chains>, avx2_lane_f32::GM<Chains>>(B, r);
    for (int c = 0; c < Chains; ++c) {
        __m256 out[9];
        for (int k = 0; k < 9; ++k) out[k] = r[k].v[c];
        const unsigned good = trusted.m[c] & inside[c];
        store_or_solve(out, good, A + 72 * c, R + 72 * c, wide);
    }
}

}  // namespace

void rotation_range_f32_avx2(const float* A, float* R, std::size_t n, RotationCallF32 one,
                             RotationCallF32 wide) noexcept {
    avx2_lane_f32::run_range<8 * kChains, 8>(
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
