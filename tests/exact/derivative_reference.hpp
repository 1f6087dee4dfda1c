// An independent reference for the derivative of the maximiser R(A) of
// trace(R A): no formula for the derivative at all, only the maximiser itself
// in quadruple precision (__float128, a 113-bit significand) and central
// finite differences of it, with one Richardson step.
//
// The maximiser. A one-sided (Hestenes) Jacobi SVD orthogonalises the columns
// of A by plane rotations from the right, A V = W, so that A = U diag(s) V^T
// with u_j = w_j / s_j. Then R = V diag(1, 1, d) U^T, d = det U det V, which
// is v1 u1^T + v2 u2^T + det V v3 (u1 x u2)^T: the third left vector never
// has to be divided out of a column that may be nearly zero.
//
// The differences. D(h) = (R(A + h dA) - R(A - h dA)) / 2h has the error
// c2 h^2 + c4 h^4 + ... and (4 D(h/2) - D(h)) / 3 the error O(h^4). The
// k-th derivative of R grows like kappa^k (kappa = s1 / (s2 + d s3)), so
// with A and dA normalised and h = 2^-20 / (1 + kappa) the truncation is
// about 2^-80, and the rounding of R in quadruple precision, about
// 1e-34 kappa, divided by h gives 1e-28 kappa^2: below 1e-15 kappa of the
// result for every kappa up to 1e13. Beyond that (and at kappa = inf) no
// reference is given.
//
// A and dA are first multiplied by powers of two (exact in quadruple
// precision, whose exponent range holds every double) so that their largest
// entries are 1: the derivative is homogeneous, R(cA) = R(A) and
// dR(cA)[c dA] = dR(A)[dA].
#ifndef MAXTRACE_TESTS_EXACT_DERIVATIVE_REFERENCE_HPP
#define MAXTRACE_TESTS_EXACT_DERIVATIVE_REFERENCE_HPP

#include <array>

#include "maxtrace/maxtrace.hpp"

namespace derivative_reference {

__extension__ typedef __float128 Quad;
using QuadMat = std::array<Quad, 9>;  ///< column-major, as Mat3

/// The largest kappa for which tangent() gives a reference.
constexpr double largest_condition = 1e13;

/// The maximiser of trace(R A) in quadruple precision, and its condition.
struct QuadMaximiser {
    QuadMat R;
    Quad sigma[3];  ///< singular values, descending
    int sign;       ///< d: +1 or -1 (+1 when s3 = 0)
    Quad kappa;     ///< s1 / (s2 + d s3); a huge value where that sum is zero
};
QuadMaximiser maximiser(const QuadMat& A);

/// kappa = s1 / (s2 + d s3) of A, in quadruple precision rounded to double:
/// +inf where s2 + d s3 = 0 (and for A = 0).
double condition(const maxtrace::Mat3& A);

/// The directional derivative dR*(A)[dA] with its norm, and what the bound
/// is relative to.
struct Tangent {
    QuadMat dR;          ///< the derivative, in quadruple precision
    Quad dR_norm;        ///< ||dR*||_F
    Quad dA_over_A;      ///< ||dA||_F / ||A||_F
    double kappa;        ///< the condition of A (inf: no reference)
    bool available;      ///< kappa <= largest_condition and A, dA nonzero
};
Tangent tangent(const maxtrace::Mat3& A, const maxtrace::Mat3& dA);

/// The gradient of sum gR o R(A) in quadruple precision from the tangent
/// equations on the quadruple-precision maximiser: with S = R^T A^T,
/// P = tr(S) I - S and g = vex(R^T gR - gR^T R), gA = (R [m]x)^T for
/// P m = g, solved by Cramer's rule. Checked against tangent() by the tests.
QuadMat gradient(const QuadMat& A, const QuadMat& gR);

/// The Hessian-vector product H*(A, gR)[dA], the derivative of gradient()
/// along dA, by central differences of it with one Richardson step (the
/// error of the quadruple-precision gradient, about 1e-34 kappa^2, divided
/// by h = 2^-20 / (1 + kappa): 1e-28 kappa^3 relative, far below the bound
/// checked). A, gR and dA are normalised by powers of two first.
struct HessianProduct {
    QuadMat H;
    Quad scale;      ///< |gR|_F |dA|_F / |A|_F^2
    double kappa;    ///< the condition of A (inf: no reference)
    bool available;  ///< kappa <= largest_condition and A nonzero
};
HessianProduct hessian_product(const maxtrace::Mat3& A, const maxtrace::Mat3& gR, const maxtrace::Mat3& dA);

/// ||X - Y||_F for a double X and a quadruple-precision Y.
Quad distance(const maxtrace::Mat3& X, const QuadMat& Y);
/// sum_ij X(i,j) Y(i,j).
Quad inner(const maxtrace::Mat3& X, const QuadMat& Y);
Quad inner(const maxtrace::Mat3& X, const maxtrace::Mat3& Y);
/// ||X||_F.
Quad norm(const maxtrace::Mat3& X);

}  // namespace derivative_reference

#endif  // MAXTRACE_TESTS_EXACT_DERIVATIVE_REFERENCE_HPP
