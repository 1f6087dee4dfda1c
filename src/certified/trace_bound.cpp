// A proof that the largest trace is at most x. The largest trace is the
// largest eigenvalue l1 of the key matrix N of A (see exact/quaternion_steps-inl.hpp
// for N, key_quartic-inl.hpp for its invariants), the largest root of
//     p(y) = y^4 - 2 F^2 y^2 - 8 det(A) y + F^4 - 4 G^2,
// F = |A|_F, G = |cof A|_F. By the Budan-Fourier theorem the number of roots
// of p above x is at most the number of sign changes in the sequence p(x),
// p'(x), p''(x), p'''(x), p''''(x) = 24: when all five are positive, p has no
// root above x, so l1 <= x. (Equivalently: p(x + h) written in powers of h
// has only positive coefficients, so it cannot vanish for h > 0.) Where l1 is
// well separated from the other roots, every x above it passes; close to a
// multiple root some x above l1 fail, and the test says nothing.
#include "common/arithmetic_guard.hpp"

#include "certified/trace_bound.hpp"

#include <cmath>

#include "common/power_of_two_scaling.hpp"
#include "simd/lanes_scalar.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE scalar_lane
#include "exact/key_quartic-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

bool optimal_trace_at_most(const Mat3& A, double x) noexcept {
    double m = 0.0;
    for (double a : A) m = std::fabs(a) > m ? std::fabs(a) : m;
    if (m == 0.0) return x >= 0.0;
    // Nothing below can overflow or lose precision to underflow while m lies
    // in [2^-16, 2^16]; otherwise A and x are scaled by the same power of
    // two, 2^-e with m 2^-e in [0.5, 1), which changes nothing but exponents.
    double b[9];
    if (m >= 0x1p-16 && m <= 0x1p16) {
        for (int k = 0; k < 9; ++k) b[k] = A[k];
    } else {
        const int k = exponent_into_binade(m, -1);
        scale_by_power_of_two(A.data(), 9, k, b);
        x = times_power_of_two(x, k);
    }
    const scalar_lane::KeyQuartic<double> quartic = scalar_lane::key_quartic(b);
    const double F2 = quartic.F2, G2 = quartic.G2, det = quartic.det;

    // p(y) = y^4 + a2 y^2 + a1 y + a0 and its derivatives at x.
    const double a2 = quartic.a2, a1 = quartic.a1, a0 = quartic.a0;
    const double xx = x * x;
    const double p = (xx + a2) * xx + (a1 * x + a0);
    const double dp = (4.0 * xx + 2.0 * a2) * x + a1;
    const double ddp = 12.0 * xx + 2.0 * a2;

    // A sign counts only when the value clears the rounding of everything it
    // was computed from: the invariants (det A and a0 cancel), the
    // coefficients and the evaluation, each a few dozen ulps of the sum of
    // the magnitudes involved. Near a multiple root p is smaller than that,
    // its computed sign is noise, and the test must not pass on it.
    constexpr double noise = 0x1p-44;  // about 256 ulps
    const double ax = std::fabs(x);
    const double p_scale = (xx + 2.0 * F2) * xx + 8.0 * std::fabs(det) * ax + (F2 * F2 + 4.0 * G2);
    const double dp_scale = (4.0 * xx + 4.0 * F2) * ax + 8.0 * std::fabs(det);
    const double ddp_scale = 12.0 * xx + 4.0 * F2;
    return x > 0.0 && ddp > noise * ddp_scale && dp > noise * dp_scale && p > noise * p_scale;
}

}  // namespace detail
}  // namespace maxtrace
