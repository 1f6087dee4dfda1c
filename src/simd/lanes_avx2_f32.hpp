// The AVX2 single-precision lanes: eight floats in a register, and Chains
// such registers side by side as one lane type (G<Chains>, mask GM<Chains>).
// Only +, -, *, /, sqrt and exact bit operations (no fused multiply-add),
// each IEEE rounded like its scalar float counterpart (lanes_scalar_f32.hpp),
// so a per-lane kernel instantiated here gives every lane the scalar float
// lane's bits.
//
// Include only inside a region compiled for the avx2 target, after
// <immintrin.h>.
//
// A file that names G<N> only inside templates must instantiate it inside
// the region (template struct G<N>;): GCC lays a specialisation out for
// the target in force where it is first completed, and a one-register G
// laid out for the base target loses its upper lanes when returned (see
// simd/rotation_range_f32_avx2.cpp).
#ifndef MAXTRACE_SIMD_LANES_AVX2_F32_HPP
#define MAXTRACE_SIMD_LANES_AVX2_F32_HPP

#include <immintrin.h>

namespace maxtrace {
namespace detail {
namespace avx2_lane_f32 {

template <int Chains>
struct G {
    __m256 v[Chains];
};
/// Lane l of chain c is bit l of m[c], as in the AVX-512 masks: the mask
/// logic runs in integer registers, and a select expands its bits.
template <int Chains>
struct GM {
    unsigned m[Chains];
};

#define MAXTRACE_AVX2F_BINARY(op, intrinsic)                                  \
    template <int Chains>                                                     \
    inline G<Chains> operator op(const G<Chains>& a, const G<Chains>& b) {    \
        G<Chains> r;                                                          \
        for (int c = 0; c < Chains; ++c) r.v[c] = intrinsic(a.v[c], b.v[c]);  \
        return r;                                                             \
    }
MAXTRACE_AVX2F_BINARY(+, _mm256_add_ps)
MAXTRACE_AVX2F_BINARY(-, _mm256_sub_ps)
MAXTRACE_AVX2F_BINARY(*, _mm256_mul_ps)
MAXTRACE_AVX2F_BINARY(/, _mm256_div_ps)
#undef MAXTRACE_AVX2F_BINARY

#define MAXTRACE_AVX2F_COMPARE(op, predicate)                                              \
    template <int Chains>                                                                  \
    inline GM<Chains> operator op(const G<Chains>& a, const G<Chains>& b) {                \
        GM<Chains> r;                                                                      \
        for (int c = 0; c < Chains; ++c)                                                      \
            r.m[c] = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a.v[c], b.v[c], predicate))); \
        return r;                                                                          \
    }
MAXTRACE_AVX2F_COMPARE(>, _CMP_GT_OQ)
MAXTRACE_AVX2F_COMPARE(>=, _CMP_GE_OQ)
MAXTRACE_AVX2F_COMPARE(<, _CMP_LT_OQ)
#undef MAXTRACE_AVX2F_COMPARE

template <class V>
inline V splat(double x) {
    V r;
    for (__m256& v : r.v) v = _mm256_set1_ps(static_cast<float>(x));
    return r;
}
template <int Chains>
inline G<Chains> sqrt(const G<Chains>& a) {
    G<Chains> r;
    for (int c = 0; c < Chains; ++c) r.v[c] = _mm256_sqrt_ps(a.v[c]);
    return r;
}
template <int Chains>
inline G<Chains> abs(const G<Chains>& a) {
    G<Chains> r;
    for (int c = 0; c < Chains; ++c) r.v[c] = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v[c]);
    return r;
}
template <class M>
inline M no_lanes() {
    M r;
    for (unsigned& m : r.m) m = 0;
    return r;
}
template <int Chains>
inline GM<Chains> mask_and(const GM<Chains>& a, const GM<Chains>& b) {
    GM<Chains> r;
    for (int c = 0; c < Chains; ++c) r.m[c] = a.m[c] & b.m[c];
    return r;
}
template <int Chains>
inline GM<Chains> mask_or(const GM<Chains>& a, const GM<Chains>& b) {
    GM<Chains> r;
    for (int c = 0; c < Chains; ++c) r.m[c] = a.m[c] | b.m[c];
    return r;
}
template <int Chains>
inline GM<Chains> mask_not(const GM<Chains>& a) {
    GM<Chains> r;
    for (int c = 0; c < Chains; ++c) r.m[c] = ~a.m[c] & 0xFFu;
    return r;
}
template <int Chains>
inline bool all_of(const GM<Chains>& a) {
    unsigned all = 0xFF;
    for (int c = 0; c < Chains; ++c) all &= a.m[c];
    return all == 0xFF;
}
/// Bits 0..7 of `bits` as lanes of all ones or all zeros.
inline __m256 expand_mask(unsigned bits) {
    const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), lane_bits);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane_bits));
}
template <int Chains>
inline G<Chains> select(const GM<Chains>& m, const G<Chains>& if_true, const G<Chains>& if_false) {
    G<Chains> r;
    for (int c = 0; c < Chains; ++c) r.v[c] = _mm256_blendv_ps(if_false.v[c], if_true.v[c], expand_mask(m.m[c]));
    return r;
}

/// R(q) in double lanes, each rounded once to float: the scalar float
/// lane's rotation_from_quaternion, eight lanes as two registers of four
/// doubles.
inline void rotation_from_quaternion_wide(__m256d w, __m256d x, __m256d y, __m256d z, __m256d* R) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d h = _mm256_div_pd(_mm256_set1_pd(2.0), _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w, w), _mm256_mul_pd(x, x)),
                                                                      _mm256_add_pd(_mm256_mul_pd(y, y), _mm256_mul_pd(z, z))));
    const __m256d xx = _mm256_mul_pd(x, x), yy = _mm256_mul_pd(y, y), zz = _mm256_mul_pd(z, z);
    const __m256d xy = _mm256_mul_pd(x, y), xz = _mm256_mul_pd(x, z), yz = _mm256_mul_pd(y, z);
    const __m256d wx = _mm256_mul_pd(w, x), wy = _mm256_mul_pd(w, y), wz = _mm256_mul_pd(w, z);
    R[0] = _mm256_sub_pd(one, _mm256_mul_pd(h, _mm256_add_pd(yy, zz)));
    R[1] = _mm256_mul_pd(h, _mm256_add_pd(xy, wz));
    R[2] = _mm256_mul_pd(h, _mm256_sub_pd(xz, wy));
    R[3] = _mm256_mul_pd(h, _mm256_sub_pd(xy, wz));
    R[4] = _mm256_sub_pd(one, _mm256_mul_pd(h, _mm256_add_pd(xx, zz)));
    R[5] = _mm256_mul_pd(h, _mm256_add_pd(yz, wx));
    R[6] = _mm256_mul_pd(h, _mm256_add_pd(xz, wy));
    R[7] = _mm256_mul_pd(h, _mm256_sub_pd(yz, wx));
    R[8] = _mm256_sub_pd(one, _mm256_mul_pd(h, _mm256_add_pd(xx, yy)));
}

template <int Chains>
inline void rotation_from_quaternion(G<Chains> w, G<Chains> x, G<Chains> y, G<Chains> z, G<Chains>* R) {
    for (int c = 0; c < Chains; ++c) {
        __m256d low[9], high[9];
        rotation_from_quaternion_wide(_mm256_cvtps_pd(_mm256_castps256_ps128(w.v[c])),
                                      _mm256_cvtps_pd(_mm256_castps256_ps128(x.v[c])),
                                      _mm256_cvtps_pd(_mm256_castps256_ps128(y.v[c])),
                                      _mm256_cvtps_pd(_mm256_castps256_ps128(z.v[c])), low);
        rotation_from_quaternion_wide(_mm256_cvtps_pd(_mm256_extractf128_ps(w.v[c], 1)),
                                      _mm256_cvtps_pd(_mm256_extractf128_ps(x.v[c], 1)),
                                      _mm256_cvtps_pd(_mm256_extractf128_ps(y.v[c], 1)),
                                      _mm256_cvtps_pd(_mm256_extractf128_ps(z.v[c], 1)), high);
        for (int k = 0; k < 9; ++k)
            R[k].v[c] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low[k])), _mm256_cvtpd_ps(high[k]), 1);
    }
}

}  // namespace avx2_lane_f32
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANES_AVX2_F32_HPP
