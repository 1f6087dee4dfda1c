// Internal 3-vector helpers shared by the kernels.
//
// Every operation here is written in the order the results are defined in:
// each component of a cross product is one product minus the other, and a
// length sums its squares left to right. The library is compiled without
// floating-point contraction, so each product and sum is rounded on its own
// and the results do not depend on the compiler.
#ifndef MAXTRACE_SPECIFIED_CLOSED_FORM_VEC3_HPP
#define MAXTRACE_SPECIFIED_CLOSED_FORM_VEC3_HPP

#include <cmath>

#include "maxtrace/maxtrace.hpp"

namespace maxtrace {
namespace detail {

/// Column-major index of element (i, j), both counted from 1.
constexpr int at(int i, int j) { return (i - 1) + 3 * (j - 1); }

/// a x b = (a2 b3 - a3 b2, a3 b1 - a1 b3, a1 b2 - a2 b1).
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1],
            a[2] * b[0] - a[0] * b[2],
            a[0] * b[1] - a[1] * b[0]};
}

/// |c| = sqrt((c1 c1 + c2 c2) + c3 c3).
inline double length(const Vec3& c) { return std::sqrt((c[0] * c[0] + c[1] * c[1]) + c[2] * c[2]); }

/// c / len, each component divided (not multiplied by a reciprocal).
inline Vec3 divided(const Vec3& c, double len) { return {c[0] / len, c[1] / len, c[2] / len}; }

/// Auxiliary vector of u: (1, 1, 1) with a 0 where |u| is largest, the lowest
/// index winning ties. For a unit u, |u x h| >= sqrt(2/3), so u x h is a safe
/// direction orthogonal to u.
inline Vec3 auxiliary(const Vec3& u) {
    int e = 0;
    if (std::fabs(u[1]) > std::fabs(u[0])) e = 1;
    if (std::fabs(u[2]) > std::fabs(u[e])) e = 2;
    Vec3 h{1.0, 1.0, 1.0};
    h[e] = 0.0;
    return h;
}

/// Row k (from 1) of a vector set: vector k is stored in row k.
inline Vec3 row(const Mat3& Y, int k) { return {Y[at(k, 1)], Y[at(k, 2)], Y[at(k, 3)]}; }

inline void set_row(Mat3& Y, int k, const Vec3& x) {
    Y[at(k, 1)] = x[0];
    Y[at(k, 2)] = x[1];
    Y[at(k, 3)] = x[2];
}

/// Negligibility test ntol < x < tol: false for a not-a-number.
inline bool negligible(double x, double tol, double ntol) { return ntol < x && x < tol; }

inline bool negligible(const Vec3& c, double tol, double ntol) {
    return negligible(c[0], tol, ntol) && negligible(c[1], tol, ntol) && negligible(c[2], tol, ntol);
}

/// Trigger test x <= ntol or x >= tol: false for a not-a-number.
inline bool significant(double x, double tol, double ntol) { return x <= ntol || x >= tol; }

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SPECIFIED_CLOSED_FORM_VEC3_HPP
