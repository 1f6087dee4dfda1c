// The AVX2 single-precision lanes: eight floats in a register, and Chains
// such registers side by side as one lane type (G<Chains>, mask GM<Chains>).
// Only +, -, *, /, sqrt and exact bit operations (no fused multiply-add),
// each IEEE rounded like its scalar float counterpart (lanes_scalar_f32.hpp),
// so a per-lane kernel instantiated here gives every lane the scalar float
// lane's bits.
//
// Include only inside a region compiled for the avx2 target, after the
// double lanes' steps (quaternion_steps-inl.hpp in namespace avx2_lane),
// whose R(q) this lane's R(q) widens into.
//
// A file that names G<N> only inside templates must instantiate it inside
// the region (template struct G<N>;): the register-layout rule of
// simd/region_begin.hpp.
#ifndef MAXTRACE_SIMD_LANES_AVX2_F32_HPP
#define MAXTRACE_SIMD_LANES_AVX2_F32_HPP

#include <immintrin.h>

#include "simd/lanes_avx2.hpp"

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

/// R(q) from the float quaternion in double lanes, each entry rounded once
/// to float: the scalar float lane's rotation_from_quaternion, the steps'
/// formula in avx2_lane's D8 (eight lanes as two registers of four doubles).
// Flattened: left to itself, GCC keeps the double lanes' operations out of
// line here (the file also holds the float steps), which made the float
// batch 12 % slower.
template <int Chains>
inline __attribute__((flatten)) void rotation_from_quaternion(G<Chains> w, G<Chains> x, G<Chains> y, G<Chains> z,
                                                              G<Chains>* R) {
    const auto widen = [](__m256 v) -> avx2_lane::D8 {
        return {{_mm256_cvtps_pd(_mm256_castps256_ps128(v))}, {_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))}};
    };
    for (int c = 0; c < Chains; ++c) {
        avx2_lane::D8 wide[9];
        avx2_lane::rotation_from_quaternion<avx2_lane::D8>(widen(w.v[c]), widen(x.v[c]), widen(y.v[c]),
                                                          widen(z.v[c]), wide);
        for (int k = 0; k < 9; ++k)
            R[k].v[c] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(wide[k].lo.v)),
                                             _mm256_cvtpd_ps(wide[k].hi.v), 1);
    }
}

}  // namespace avx2_lane_f32
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANES_AVX2_F32_HPP
