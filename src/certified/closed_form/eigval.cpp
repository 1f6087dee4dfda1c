// Eigenvalues of a symmetric 3x3 matrix in closed form.
//
// With q the mean of the diagonal and p the spread, p^2 = ||A - q I||_F^2 / 6,
// the matrix B = (A - q I)/p has eigenvalues 2 cos(theta) with theta one of
// phi/3, (phi + 2 pi)/3, (phi - 2 pi)/3, where cos(phi) = det(B)/2 (the Viete
// form of the roots of the characteristic cubic). The order of every sum and
// product below is fixed: results are compared bit for bit across compilers.
#include "common/arithmetic_guard.hpp"
#include <cmath>

#include "certified/closed_form/vec3.hpp"
#include "common/fp_environment.hpp"
#include "certified/closed_form/in_default_mode.hpp"
#include "maxtrace/kernels.hpp"

namespace maxtrace {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

// x*x + x*x: the square of an off-diagonal entry, counted for both of its
// mirror positions.
inline double doubled_square(double x) { return x * x + x * x; }

}  // namespace

namespace detail {

void eigval_in_default_mode(const Mat3& A, double& lmin, double& lmid, double& lmax, const double& tol) {
    using detail::at;
    // Mean and spread read the diagonal and the upper triangle only.
    const double q = ((A[at(1, 1)] + A[at(2, 2)]) + A[at(3, 3)]) / 3.0;
    const double d1 = A[at(1, 1)] - q;
    const double d2 = A[at(2, 2)] - q;
    const double d3 = A[at(3, 3)] - q;
    double t = (d1 * d1 + d2 * d2) + d3 * d3;
    t = t + doubled_square(A[at(1, 2)]);
    t = t + doubled_square(A[at(1, 3)]);
    t = t + doubled_square(A[at(2, 3)]);
    const double p = std::sqrt(t / 6.0);

    // A multiple of the identity within the tolerance (or a not-a-number
    // spread): the mean, three times.
    if (!(p >= tol)) {
        lmin = q;
        lmid = q;
        lmax = q;
        return;
    }

    Mat3 B = A;
    B[at(1, 1)] -= q;
    B[at(2, 2)] -= q;
    B[at(3, 3)] -= q;
    for (double& b : B) b = b / p;

    // det B from all nine entries, grouped as written.
    double r = ((B[at(2, 1)] * B[at(3, 2)]) * B[at(1, 3)] + (B[at(1, 1)] * B[at(2, 2)]) * B[at(3, 3)]) +
               (B[at(1, 2)] * B[at(2, 3)]) * B[at(3, 1)];
    r = r - (B[at(1, 3)] * B[at(2, 2)]) * B[at(3, 1)];
    r = r - B[at(3, 3)] * (B[at(1, 2)] * B[at(2, 1)]);
    r = r - B[at(1, 1)] * (B[at(2, 3)] * B[at(3, 2)]);

    // For a symmetric A, r/2 lies in [-1, 1]; the inclusive bounds absorb
    // rounding. The angle is kept in lmax until lmax receives its value.
    if (r >= 2.0) {
        lmax = 0.0;
    } else if (r <= -2.0) {
        lmax = pi;
    } else {
        lmax = std::acos(r * 0.5);
    }

    // The three cosines lie in [-0.5, 0.5], [-1, -0.5] and [0.5, 1], so the
    // results come out ordered without a sort.
    const double two_p = p + p;
    lmid = std::cos((two_pi - lmax) / 3.0) * two_p + q;
    lmin = std::cos((two_pi + lmax) / 3.0) * two_p + q;
    lmax = std::cos(lmax / 3.0) * two_p + q;
}

}  // namespace detail

void eigval(const Mat3& A, double& lmin, double& lmid, double& lmax, const double& tol) {
    const detail::DefaultArithmetic default_arithmetic;
    detail::eigval_in_default_mode(A, lmin, lmid, lmax, tol);
}

}  // namespace maxtrace
