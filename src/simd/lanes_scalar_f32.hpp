// The scalar single-precision lane: one float as the value type, a bool as
// its mask. With it the quaternion kernel compiles to the float route's
// single call; every constant the kernel splats is rounded to float once,
// as the vector float lanes round it.
//
// Include after the scalar double lane's steps (quaternion_steps-inl.hpp in
// namespace scalar_lane), whose R(q) this lane's R(q) widens into.
#ifndef MAXTRACE_SIMD_LANES_SCALAR_F32_HPP
#define MAXTRACE_SIMD_LANES_SCALAR_F32_HPP

#include <cmath>

namespace maxtrace {
namespace detail {
namespace scalar_lane_f32 {

template <class V>
inline V splat(double c) {
    return static_cast<float>(c);
}
inline float sqrt(float x) { return std::sqrt(x); }
inline float abs(float x) { return std::fabs(x); }
template <class M>
inline M no_lanes() {
    return false;
}
inline bool mask_and(bool a, bool b) { return a && b; }
inline bool mask_or(bool a, bool b) { return a || b; }
inline bool mask_not(bool a) { return !a; }
inline bool all_of(bool a) { return a; }
inline float select(bool m, float if_true, float if_false) { return m ? if_true : if_false; }

/// R(q) from the float quaternion, in double and rounded once to float
/// entry by entry: the steps' formula (exact/quaternion_steps-inl.hpp) in the
/// scalar double lane on the widened q, so R is orthogonal to about 2^-24
/// instead of the dozen float roundings the float formula leaves. Preferred
/// by the steps over their own template as the more specialised overload;
/// the vector float lanes do the same in double lanes, with the same bits.
inline void rotation_from_quaternion(float w, float x, float y, float z, float* R) {
    double wide[9];
    scalar_lane::rotation_from_quaternion<double>(w, x, y, z, wide);
    for (int k = 0; k < 9; ++k) R[k] = static_cast<float>(wide[k]);
}

}  // namespace scalar_lane_f32
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANES_SCALAR_F32_HPP
