// The Newton iteration on rotation parameters: entered by the driver for a
// non-symmetric A when method is not 1; on success it hands Rn A to the
// symmetric finish, on failure the driver continues with the singular-value
// path.
#include "common/arithmetic_guard.hpp"

#include "certified/closed_form/vec3.hpp"
#include "certified/stages.hpp"

namespace maxtrace {
namespace detail {

// ---------------------------------------------------------------------------
// Newton iteration on the Gibbs vector g = (c3, c2, c1).
//
// The Cayley transform C(g) = (I - K)^-1 (I + K), K the cross-product matrix
// of g, turns by 2 atan|g| about g. Scaled by s = (1 + |g|^2)/2 its entries
// are quadratic polynomials in the parameters, X = s C(g), and so are the
// residuals f = the three independent entries of X A - (X A)^T, whose exact
// Jacobian is linear in the parameters. Each Newton system is solved by
// Cramer's rule. The tolerance applies to s times the asymmetry of C(g) A.
// ---------------------------------------------------------------------------

namespace {

struct Parameters {
    double c1, c2, c3;
};

double scale_of(const Parameters& c) {
    return (((1.0 + c.c1 * c.c1) + c.c2 * c.c2) + c.c3 * c.c3) * 0.5;
}

Mat3 scaled_rotation(const Parameters& c, double s) {
    const double c1 = c.c1, c2 = c.c2, c3 = c.c3;
    Mat3 X;
    X[at(1, 1)] = (s - c1 * c1) - c2 * c2;
    X[at(1, 2)] = c2 * c3 - c1;
    X[at(1, 3)] = c2 + c1 * c3;
    X[at(2, 1)] = c2 * c3 + c1;
    X[at(2, 2)] = (s - c1 * c1) - c3 * c3;
    X[at(2, 3)] = c1 * c2 - c3;
    X[at(3, 1)] = c1 * c3 - c2;
    X[at(3, 2)] = c1 * c2 + c3;
    X[at(3, 3)] = (s - c2 * c2) - c3 * c3;
    return X;
}

// f1, f2, f3: the asymmetry of X A about the third, second and first axis.
Vec3 residuals(const Mat3& X, const Mat3& A) {
    const double a11 = A[at(1, 1)], a12 = A[at(1, 2)], a13 = A[at(1, 3)];
    const double a21 = A[at(2, 1)], a22 = A[at(2, 2)], a23 = A[at(2, 3)];
    const double a31 = A[at(3, 1)], a32 = A[at(3, 2)], a33 = A[at(3, 3)];
    const double X11 = X[at(1, 1)], X12 = X[at(1, 2)], X13 = X[at(1, 3)];
    const double X21 = X[at(2, 1)], X22 = X[at(2, 2)], X23 = X[at(2, 3)];
    const double X31 = X[at(3, 1)], X32 = X[at(3, 2)], X33 = X[at(3, 3)];
    return {X11 * a12 + X12 * a22 + X13 * a32 - X21 * a11 - X22 * a21 - X23 * a31,
            X31 * a11 + X32 * a21 + X33 * a31 - X11 * a13 - X12 * a23 - X13 * a33,
            X21 * a13 + X22 * a23 + X23 * a33 - X31 * a12 - X32 * a22 - X33 * a32};
}

// J(i, j) = d f_i / d c_j, each entry one sum evaluated left to right.
Mat3 jacobian(const Parameters& c, const Mat3& A) {
    const double c1 = c.c1, c2 = c.c2, c3 = c.c3;
    const double a11 = A[at(1, 1)], a12 = A[at(1, 2)], a13 = A[at(1, 3)];
    const double a21 = A[at(2, 1)], a22 = A[at(2, 2)], a23 = A[at(2, 3)];
    const double a31 = A[at(3, 1)], a32 = A[at(3, 2)], a33 = A[at(3, 3)];
    Mat3 J;
    J[at(1, 1)] = -c1 * a12 - a22 + c3 * a32 - a11 + c1 * a21 - c2 * a31;
    J[at(1, 2)] = c3 * a22 - c2 * a12 + a32 - c3 * a11 - c2 * a21 - c1 * a31;
    J[at(1, 3)] = c2 * a22 + c3 * a12 + c1 * a32 - c2 * a11 + c3 * a21 + a31;
    J[at(2, 1)] = c3 * a11 + c2 * a21 + c1 * a31 + c1 * a13 + a23 - c3 * a33;
    J[at(2, 2)] = c1 * a21 - a11 - c2 * a31 + c2 * a13 - c3 * a23 - a33;
    J[at(2, 3)] = c1 * a11 + a21 - c3 * a31 - c3 * a13 - c2 * a23 - c1 * a33;
    J[at(3, 1)] = -c1 * a23 + a13 + c2 * a33 - c3 * a12 - c2 * a22 - c1 * a32;
    J[at(3, 2)] = c3 * a13 + c2 * a23 + c1 * a33 + a12 - c1 * a22 + c2 * a32;
    J[at(3, 3)] = -c3 * a23 + c2 * a13 - a33 - c1 * a12 - a22 + c3 * a32;
    return J;
}

// det J with the six triple products grouped as written.
double jacobian_determinant(const Mat3& J) {
    const double J11 = J[at(1, 1)], J12 = J[at(1, 2)], J13 = J[at(1, 3)];
    const double J21 = J[at(2, 1)], J22 = J[at(2, 2)], J23 = J[at(2, 3)];
    const double J31 = J[at(3, 1)], J32 = J[at(3, 2)], J33 = J[at(3, 3)];
    return J13 * (J21 * J32) + (J11 * J22) * J33 + J31 * (J12 * J23) - J31 * (J22 * J13) -
           (J21 * J12) * J33 - J11 * (J32 * J23);
}

// The Newton step: J^-1 f by Cramer's rule, cofactors written out, each
// numerator divided once by det J.
Vec3 newton_step(const Mat3& J, double detJ, const Vec3& f) {
    const double J11 = J[at(1, 1)], J12 = J[at(1, 2)], J13 = J[at(1, 3)];
    const double J21 = J[at(2, 1)], J22 = J[at(2, 2)], J23 = J[at(2, 3)];
    const double J31 = J[at(3, 1)], J32 = J[at(3, 2)], J33 = J[at(3, 3)];
    const double f1 = f[0], f2 = f[1], f3 = f[2];
    return {((J22 * J33 - J32 * J23) * f1 + (J32 * J13 - J12 * J33) * f2 + (J12 * J23 - J22 * J13) * f3) / detJ,
            ((J31 * J23 - J21 * J33) * f1 + (J11 * J33 - J31 * J13) * f2 + (J21 * J13 - J11 * J23) * f3) / detJ,
            ((J21 * J32 - J31 * J22) * f1 + (J31 * J12 - J11 * J32) * f2 + (J11 * J22 - J21 * J12) * f3) / detJ};
}

}  // namespace

// Looks for Rn with Rn A symmetric, starting from g = 0, with at most
// max(maxit, 1) residual evaluations. On success: info = the evaluation count,
// the saved Rn and A0, and A overwritten with Rn A0; returns true. On failure
// (limit reached, or a negligible det J): info = -10, A untouched; false.
bool newton_iteration(Mat3& A, const int& maxit, NewtonResult& out, int& info, const Tolerance& t) {
    Parameters c{0.0, 0.0, 0.0};
    for (int k = 1;; ++k) {
        const double s = scale_of(c);
        const Mat3 X = scaled_rotation(c, s);
        const Vec3 f = residuals(X, A);
        // Convergence is tested before the limit, so k = 1 succeeds for any maxit.
        if (negligible(f, t.tol, t.ntol)) {
            info = k;
            for (int e = 0; e < 9; ++e) out.Rn[e] = X[e] / s;
            out.A0 = A;
            // A := Rn A0, summed left to right (not from 0.0).
            for (int j = 1; j <= 3; ++j)
                for (int i = 1; i <= 3; ++i)
                    A[at(i, j)] = out.Rn[at(i, 1)] * out.A0[at(1, j)] + out.Rn[at(i, 2)] * out.A0[at(2, j)] +
                                  out.Rn[at(i, 3)] * out.A0[at(3, j)];
            return true;
        }
        if (k >= maxit) break;
        const Mat3 J = jacobian(c, A);
        const double detJ = jacobian_determinant(J);
        if (negligible(detJ, t.tol, t.ntol)) break;
        const Vec3 delta = newton_step(J, detJ, f);
        c.c1 = c.c1 - delta[0];
        c.c2 = c.c2 - delta[1];
        c.c3 = c.c3 - delta[2];
    }
    info = -10;
    return false;
}

}  // namespace detail
}  // namespace maxtrace
