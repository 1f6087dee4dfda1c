// The scalar single-precision lane: one float as the value type, a bool as
// its mask. With it the quaternion kernel compiles to the float route's
// single call; every constant the kernel splats is rounded to float once,
// as the vector float lanes round it.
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
/// entry by entry: the kernel's formula (exact/quaternion_steps-inl.hpp) on the
/// widened q, so R is orthogonal to about 2^-24 instead of the dozen float
/// roundings the float formula leaves. Preferred by the kernel over its own
/// template as the more specialised overload; the vector float lanes do the
/// same in double lanes, with the same bits.
inline void rotation_from_quaternion(float w_f, float x_f, float y_f, float z_f, float* R) {
    const double w = w_f, x = x_f, y = y_f, z = z_f;
    const double h = 2.0 / ((w * w + x * x) + (y * y + z * z));
    const double xx = x * x, yy = y * y, zz = z * z;
    const double xy = x * y, xz = x * z, yz = y * z;
    const double wx = w * x, wy = w * y, wz = w * z;
    R[0] = static_cast<float>(1.0 - h * (yy + zz));
    R[1] = static_cast<float>(h * (xy + wz));
    R[2] = static_cast<float>(h * (xz - wy));
    R[3] = static_cast<float>(h * (xy - wz));
    R[4] = static_cast<float>(1.0 - h * (xx + zz));
    R[5] = static_cast<float>(h * (yz + wx));
    R[6] = static_cast<float>(h * (xz + wy));
    R[7] = static_cast<float>(h * (yz - wx));
    R[8] = static_cast<float>(1.0 - h * (xx + yy));
}

}  // namespace scalar_lane_f32
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANES_SCALAR_F32_HPP
