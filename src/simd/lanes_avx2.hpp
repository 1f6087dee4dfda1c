// The AVX2 lanes: four doubles in a register (D4, mask M4), and two such
// registers side by side (D8, M8). Only +, -, *, /, sqrt and exact bit
// operations (no fused multiply-add: the target is AVX2 alone), each IEEE
// rounded like its scalar counterpart, so a per-lane kernel (*-inl.hpp)
// instantiated here gives every lane the scalar lane's bits.
//
// Include only where MAXTRACE_SIMD_X86 is set, inside the AVX2 region
// (simd/region_begin.hpp).
#ifndef MAXTRACE_SIMD_LANES_AVX2_HPP
#define MAXTRACE_SIMD_LANES_AVX2_HPP

#include <immintrin.h>

namespace maxtrace {
namespace detail {
namespace avx2_lane {

struct D4 {
    __m256d v;
};
struct M4 {
    __m256d m;
};

inline D4 operator+(D4 a, D4 b) { return {_mm256_add_pd(a.v, b.v)}; }
inline D4 operator-(D4 a, D4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline D4 operator*(D4 a, D4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline D4 operator/(D4 a, D4 b) { return {_mm256_div_pd(a.v, b.v)}; }
inline M4 operator>(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline M4 operator>=(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
inline M4 operator<(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
template <class V>
inline V splat(double c) {
    return {_mm256_set1_pd(c)};
}
inline D4 sqrt(D4 a) { return {_mm256_sqrt_pd(a.v)}; }
inline D4 abs(D4 a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
template <class M>
inline M no_lanes() {
    return {_mm256_setzero_pd()};
}
inline M4 mask_and(M4 a, M4 b) { return {_mm256_and_pd(a.m, b.m)}; }
inline M4 mask_or(M4 a, M4 b) { return {_mm256_or_pd(a.m, b.m)}; }
inline M4 mask_not(M4 a) { return {_mm256_xor_pd(a.m, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))}; }
inline bool all_of(M4 a) { return _mm256_movemask_pd(a.m) == 0xF; }
inline D4 select(M4 m, D4 if_true, D4 if_false) { return {_mm256_blendv_pd(if_false.v, if_true.v, m.m)}; }

/// Two registers of four lanes as one lane type: the kernel then runs two
/// independent chains side by side, so that the latency of the Halley
/// steps (a division each) of one is hidden behind the other.
struct D8 {
    D4 lo, hi;
};
struct M8 {
    M4 lo, hi;
};

inline D8 operator+(D8 a, D8 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline D8 operator-(D8 a, D8 b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline D8 operator*(D8 a, D8 b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline D8 operator/(D8 a, D8 b) { return {a.lo / b.lo, a.hi / b.hi}; }
inline M8 operator>(D8 a, D8 b) { return {a.lo > b.lo, a.hi > b.hi}; }
inline M8 operator>=(D8 a, D8 b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
inline M8 operator<(D8 a, D8 b) { return {a.lo < b.lo, a.hi < b.hi}; }
template <>
inline D8 splat<D8>(double c) {
    return {splat<D4>(c), splat<D4>(c)};
}
inline D8 sqrt(D8 a) { return {sqrt(a.lo), sqrt(a.hi)}; }
inline D8 abs(D8 a) { return {abs(a.lo), abs(a.hi)}; }
template <>
inline M8 no_lanes<M8>() {
    return {no_lanes<M4>(), no_lanes<M4>()};
}
inline M8 mask_and(M8 a, M8 b) { return {mask_and(a.lo, b.lo), mask_and(a.hi, b.hi)}; }
inline M8 mask_or(M8 a, M8 b) { return {mask_or(a.lo, b.lo), mask_or(a.hi, b.hi)}; }
inline M8 mask_not(M8 a) { return {mask_not(a.lo), mask_not(a.hi)}; }
inline bool all_of(M8 a) { return all_of(a.lo) && all_of(a.hi); }
inline D8 select(M8 m, D8 if_true, D8 if_false) {
    return {select(m.lo, if_true.lo, if_false.lo), select(m.hi, if_true.hi, if_false.hi)};
}

}  // namespace avx2_lane
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANES_AVX2_HPP
