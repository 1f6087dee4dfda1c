// The range of scale in which the public routine runs the specified algorithm
// on A as it is. Its tolerances are absolute, so they are trusted only for
// matrices of moderate size: a nonzero A whose largest |entry| lies outside
// [0.75, 8) is first scaled by a power of two into [4, 8), which changes no
// rounding (barring underflow of entries far below the largest) and not the
// maximiser. The tests, the dump and the tools read the range from here.
#ifndef MAXTRACE_SPECIFIED_TRUSTED_RANGE_HPP
#define MAXTRACE_SPECIFIED_TRUSTED_RANGE_HPP

#include "common/power_of_two_scaling.hpp"

namespace maxtrace {
namespace detail {

/// The largest |entry| of a matrix solved as it is lies in [trusted_low, trusted_high).
constexpr double trusted_low = 0.75;
constexpr double trusted_high = 8.0;

/// Whether a matrix with this largest |entry| is solved as it is (zero included).
inline bool in_trusted_range(double largest) {
    return largest == 0.0 || (largest >= trusted_low && largest < trusted_high);
}

/// The k with which the public routine solves 2^k A: 0 inside the range,
/// otherwise the one bringing the largest |entry| into [4, 8).
/// @param[in] largest the largest |entry| of A, finite
inline int trusted_range_exponent(double largest) {
    return in_trusted_range(largest) ? 0 : exponent_into_binade(largest, 2);
}

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SPECIFIED_TRUSTED_RANGE_HPP
