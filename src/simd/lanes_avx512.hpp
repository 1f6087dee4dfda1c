// The AVX-512 lanes: eight doubles in a register, and Chains such registers
// side by side as one lane type (Z<Chains>, mask ZM<Chains>), so that the
// kernel runs independent chains at once and the latency of one chain's
// Halley steps (a division each) is hidden behind the others. Only +, -, *,
// /, sqrt, comparisons and blends (no fused multiply-add: nothing here asks
// for one, and -ffp-contract=off forbids the compiler to form one), each IEEE
// rounded like its scalar counterpart, so a per-lane kernel (*-inl.hpp)
// instantiated here gives every lane the scalar lane's bits.
//
// Include only where MAXTRACE_SIMD_X86 is set, inside the AVX-512 region
// (simd/region_begin.hpp).
#ifndef MAXTRACE_SIMD_LANES_AVX512_HPP
#define MAXTRACE_SIMD_LANES_AVX512_HPP

#include <immintrin.h>

namespace maxtrace {
namespace detail {
namespace avx512_lane {

template <int Chains>
struct Z {
    __m512d v[Chains];
};
template <int Chains>
struct ZM {
    __mmask8 m[Chains];
};

// Every operation applies the register operation to each chain.
#define MAXTRACE_AVX512_BINARY(op, intrinsic)                          \
    template <int Chains>                                              \
    inline Z<Chains> operator op(const Z<Chains>& a, const Z<Chains>& b) { \
        Z<Chains> r;                                                   \
        for (int c = 0; c < Chains; ++c) r.v[c] = intrinsic(a.v[c], b.v[c]); \
        return r;                                                      \
    }
MAXTRACE_AVX512_BINARY(+, _mm512_add_pd)
MAXTRACE_AVX512_BINARY(-, _mm512_sub_pd)
MAXTRACE_AVX512_BINARY(*, _mm512_mul_pd)
MAXTRACE_AVX512_BINARY(/, _mm512_div_pd)
#undef MAXTRACE_AVX512_BINARY

#define MAXTRACE_AVX512_COMPARE(op, predicate)                              \
    template <int Chains>                                                   \
    inline ZM<Chains> operator op(const Z<Chains>& a, const Z<Chains>& b) { \
        ZM<Chains> r;                                                       \
        for (int c = 0; c < Chains; ++c) r.m[c] = _mm512_cmp_pd_mask(a.v[c], b.v[c], predicate); \
        return r;                                                           \
    }
MAXTRACE_AVX512_COMPARE(>, _CMP_GT_OQ)
MAXTRACE_AVX512_COMPARE(>=, _CMP_GE_OQ)
MAXTRACE_AVX512_COMPARE(<, _CMP_LT_OQ)
#undef MAXTRACE_AVX512_COMPARE

template <class V>
inline V splat(double x) {
    V r;
    for (__m512d& v : r.v) v = _mm512_set1_pd(x);
    return r;
}
template <int Chains>
inline Z<Chains> sqrt(const Z<Chains>& a) {
    Z<Chains> r;
    for (int c = 0; c < Chains; ++c) r.v[c] = _mm512_sqrt_pd(a.v[c]);
    return r;
}
template <int Chains>
inline Z<Chains> abs(const Z<Chains>& a) {
    Z<Chains> r;
    for (int c = 0; c < Chains; ++c) r.v[c] = _mm512_abs_pd(a.v[c]);
    return r;
}
template <class M>
inline M no_lanes() {
    M r;
    for (__mmask8& m : r.m) m = 0;
    return r;
}
template <int Chains>
inline ZM<Chains> mask_and(const ZM<Chains>& a, const ZM<Chains>& b) {
    ZM<Chains> r;
    for (int c = 0; c < Chains; ++c) r.m[c] = static_cast<__mmask8>(a.m[c] & b.m[c]);
    return r;
}
template <int Chains>
inline ZM<Chains> mask_or(const ZM<Chains>& a, const ZM<Chains>& b) {
    ZM<Chains> r;
    for (int c = 0; c < Chains; ++c) r.m[c] = static_cast<__mmask8>(a.m[c] | b.m[c]);
    return r;
}
template <int Chains>
inline ZM<Chains> mask_not(const ZM<Chains>& a) {
    ZM<Chains> r;
    for (int c = 0; c < Chains; ++c) r.m[c] = static_cast<__mmask8>(~a.m[c]);
    return r;
}
template <int Chains>
inline bool all_of(const ZM<Chains>& a) {
    unsigned all = 0xFF;
    for (int c = 0; c < Chains; ++c) all &= a.m[c];
    return all == 0xFF;
}
template <int Chains>
inline Z<Chains> select(const ZM<Chains>& m, const Z<Chains>& if_true, const Z<Chains>& if_false) {
    Z<Chains> r;
    for (int c = 0; c < Chains; ++c) r.v[c] = _mm512_mask_blend_pd(m.m[c], if_false.v[c], if_true.v[c]);
    return r;
}

}  // namespace avx512_lane
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANES_AVX512_HPP
