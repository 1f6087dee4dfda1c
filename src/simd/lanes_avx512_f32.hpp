// The AVX-512 single-precision lanes: sixteen floats in a register, and
// Chains such registers side by side as one lane type (F<Chains>, mask
// FM<Chains>), so that independent chains hide each other's Halley latency.
// Only +, -, *, /, sqrt, comparisons and blends, each IEEE rounded like its
// scalar float counterpart (lanes_scalar_f32.hpp), so a per-lane kernel
// instantiated here gives every lane the scalar float lane's bits.
//
// Include only inside a region compiled for the AVX-512 target, after the
// double lanes' steps (quaternion_steps-inl.hpp in namespace avx512_lane),
// whose R(q) this lane's R(q) widens into.
//
// A file that names F<N> only inside templates must instantiate it inside
// the region (template struct F<N>;): the register-layout rule of
// simd/region_begin.hpp.
#ifndef MAXTRACE_SIMD_LANES_AVX512_F32_HPP
#define MAXTRACE_SIMD_LANES_AVX512_F32_HPP

#include <immintrin.h>

#include "simd/lanes_avx512.hpp"

namespace maxtrace {
namespace detail {
namespace avx512_lane_f32 {

template <int Chains>
struct F {
    __m512 v[Chains];
};
template <int Chains>
struct FM {
    __mmask16 m[Chains];
};

#define MAXTRACE_AVX512F_BINARY(op, intrinsic)                                \
    template <int Chains>                                                     \
    inline F<Chains> operator op(const F<Chains>& a, const F<Chains>& b) {    \
        F<Chains> r;                                                          \
        for (int c = 0; c < Chains; ++c) r.v[c] = intrinsic(a.v[c], b.v[c]);  \
        return r;                                                             \
    }
MAXTRACE_AVX512F_BINARY(+, _mm512_add_ps)
MAXTRACE_AVX512F_BINARY(-, _mm512_sub_ps)
MAXTRACE_AVX512F_BINARY(*, _mm512_mul_ps)
MAXTRACE_AVX512F_BINARY(/, _mm512_div_ps)
#undef MAXTRACE_AVX512F_BINARY

#define MAXTRACE_AVX512F_COMPARE(op, predicate)                                                 \
    template <int Chains>                                                                       \
    inline FM<Chains> operator op(const F<Chains>& a, const F<Chains>& b) {                     \
        FM<Chains> r;                                                                           \
        for (int c = 0; c < Chains; ++c) r.m[c] = _mm512_cmp_ps_mask(a.v[c], b.v[c], predicate); \
        return r;                                                                               \
    }
MAXTRACE_AVX512F_COMPARE(>, _CMP_GT_OQ)
MAXTRACE_AVX512F_COMPARE(>=, _CMP_GE_OQ)
MAXTRACE_AVX512F_COMPARE(<, _CMP_LT_OQ)
#undef MAXTRACE_AVX512F_COMPARE

template <class V>
inline V splat(double x) {
    V r;
    for (__m512& v : r.v) v = _mm512_set1_ps(static_cast<float>(x));
    return r;
}
template <int Chains>
inline F<Chains> sqrt(const F<Chains>& a) {
    F<Chains> r;
    for (int c = 0; c < Chains; ++c) r.v[c] = _mm512_sqrt_ps(a.v[c]);
    return r;
}
template <int Chains>
inline F<Chains> abs(const F<Chains>& a) {
    F<Chains> r;
    for (int c = 0; c < Chains; ++c) r.v[c] = _mm512_abs_ps(a.v[c]);
    return r;
}
template <class M>
inline M no_lanes() {
    M r;
    for (__mmask16& m : r.m) m = 0;
    return r;
}
template <int Chains>
inline FM<Chains> mask_and(const FM<Chains>& a, const FM<Chains>& b) {
    FM<Chains> r;
    for (int c = 0; c < Chains; ++c) r.m[c] = static_cast<__mmask16>(a.m[c] & b.m[c]);
    return r;
}
template <int Chains>
inline FM<Chains> mask_or(const FM<Chains>& a, const FM<Chains>& b) {
    FM<Chains> r;
    for (int c = 0; c < Chains; ++c) r.m[c] = static_cast<__mmask16>(a.m[c] | b.m[c]);
    return r;
}
template <int Chains>
inline FM<Chains> mask_not(const FM<Chains>& a) {
    FM<Chains> r;
    for (int c = 0; c < Chains; ++c) r.m[c] = static_cast<__mmask16>(~a.m[c]);
    return r;
}
template <int Chains>
inline bool all_of(const FM<Chains>& a) {
    unsigned all = 0xFFFF;
    for (int c = 0; c < Chains; ++c) all &= a.m[c];
    return all == 0xFFFF;
}
template <int Chains>
inline F<Chains> select(const FM<Chains>& m, const F<Chains>& if_true, const F<Chains>& if_false) {
    F<Chains> r;
    for (int c = 0; c < Chains; ++c) r.v[c] = _mm512_mask_blend_ps(m.m[c], if_false.v[c], if_true.v[c]);
    return r;
}

/// R(q) from the float quaternion in double lanes, each entry rounded once
/// to float: the scalar float lane's rotation_from_quaternion, the steps'
/// formula in avx512_lane's Z<2> (sixteen lanes as two registers of eight
/// doubles).
// Flattened: left to itself, GCC keeps the double lanes' operations out of
// line here (the file also holds the float steps), which made the float
// batch 12 % slower.
template <int Chains>
inline __attribute__((flatten)) void rotation_from_quaternion(F<Chains> w, F<Chains> x, F<Chains> y, F<Chains> z,
                                                              F<Chains>* R) {
    using Wide = avx512_lane::Z<2>;
    const auto widen = [](__m512 v) {
        Wide r;
        r.v[0] = _mm512_cvtps_pd(_mm512_castps512_ps256(v));
        r.v[1] = _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1));
        return r;
    };
    for (int c = 0; c < Chains; ++c) {
        Wide wide[9];
        avx512_lane::rotation_from_quaternion<Wide>(widen(w.v[c]), widen(x.v[c]), widen(y.v[c]), widen(z.v[c]), wide);
        for (int k = 0; k < 9; ++k)
            R[k].v[c] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(wide[k].v[0])),
                                           _mm512_cvtpd_ps(wide[k].v[1]), 1);
    }
}

}  // namespace avx512_lane_f32
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANES_AVX512_F32_HPP
