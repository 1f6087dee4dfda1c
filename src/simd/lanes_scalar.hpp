// The scalar lane: one double as the value type, a bool as its mask. With it
// the per-lane kernels (*-inl.hpp) compile to the single call.
#ifndef MAXTRACE_SIMD_LANES_SCALAR_HPP
#define MAXTRACE_SIMD_LANES_SCALAR_HPP

#include <cmath>

namespace maxtrace {
namespace detail {
namespace scalar_lane {

template <class V>
inline V splat(double c) {
    return c;
}
inline double sqrt(double x) { return std::sqrt(x); }
inline double abs(double x) { return std::fabs(x); }
template <class M>
inline M no_lanes() {
    return false;
}
inline bool mask_and(bool a, bool b) { return a && b; }
inline bool mask_or(bool a, bool b) { return a || b; }
inline bool mask_not(bool a) { return !a; }
inline bool all_of(bool a) { return a; }
inline double select(bool m, double if_true, double if_false) { return m ? if_true : if_false; }

}  // namespace scalar_lane
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_LANES_SCALAR_HPP
