// The derivative of the maximiser R(A) = optimal_rotation(A) of trace(R A).
//
// At the maximiser, M = A^T = R S with S = R^T A^T symmetric and
// P = tr(S) I - S positive semidefinite. Differentiating M = R S with
// dR = R [w]x (R stays a rotation) gives R^T dM - dM^T R = [w]x S + S [w]x
// = [P w]x, so
//     P w = vex(R^T dA^T - dA R),    dR = R [w]x,
// where [w]x is the cross-product matrix of w and vex its inverse. With
// A = U diag(s1, s2, s3) V^T and d = sign(det A), the eigenvalues of P are
// the pairwise sums s2 + d s3, s1 + d s3 and s1 + s2: repeated singular
// values (A = I, a rotation, A = Q diag(2, 1, 1) Q^T) do no harm, where the
// 1 / (si - sj) of a derivative through the SVD is infinite. Only
// s2 + d s3 -> 0, where the maximiser stops being unique, makes the
// derivative large: kappa = s1 / (s2 + d s3) measures it.
//
// Every function is deterministic: the same bits with every compiler, build,
// batch path and thread count. Matrices are column-major (Mat3).
#ifndef MAXTRACE_DERIVATIVE_HPP
#define MAXTRACE_DERIVATIVE_HPP

#include <array>

#include "maxtrace/export.h"
#include "maxtrace/maxtrace.hpp"

namespace maxtrace {

/// The maximiser and a directional derivative of it.
struct Tangent {
    Mat3 R;   ///< optimal_rotation(A), bit for bit
    Mat3 dR;  ///< the derivative of R in the direction dA
};

/// R(A) and dR = lim_{h -> 0} (R(A + h dA) - R(A)) / h, the forward-mode
/// derivative (JVP). dR = R [w]x with R^T dR skew.
///
/// Accuracy, for every direction, at every scale of A and dA, wherever
/// kappa <= 1e13 (measured in docs/accuracy.md, checked by the tests on
/// Gaussian directions, directions that turn nothing and directions about
/// the least-determined axis):
///     |dR - dR*|_F <= 1e-13 (1 + kappa)(|dR*|_F + (1 + kappa) |dA|_F / |A|_F)
/// against the true derivative dR*, i.e. dR is the derivative at a matrix
/// within a few eps |A| of A. The factor (1 + kappa) on |dA| is what R's own
/// uncertainty of about eps kappa costs: a direction that turns R about its
/// least-determined axis has |dR*| up to about kappa |dA| / |A| and is held to
/// 1e-13 (1 + kappa) relative, while one that turns R far less than that
/// (dA R symmetric, or nearly) has a dR* below what R computed in double can
/// resolve, and its error is the second term. Where dR underflows to
/// subnormal numbers, add 3 * 2^-1074 (one unit of the smallest subnormal in
/// each entry).
/// Graded A (those optimal_rotation() resolves by its graded route) is held
/// to the grading besides: the derivative comes from that route's factors,
/// A = U diag(s) V^T, as dR = -R (U O U^T) with O(i, j) = (X(i, j) -
/// X(j, i)) / (s_i + s_j), X = U^T dA V. For A = D1 G, G D2 or D1 G D2 (D1,
/// D2 diagonal, spreading the rows and columns over up to 1e300, cond(G) up
/// to 1e3), and for sparse graded A, with dA graded like A, dR is within
/// 1e-12 max(|dR*|_max, 1) of the true derivative entry by entry, and the
/// condition number within 1e-12 relative of kappa
/// (tests/bindings/python/test_graded.py).
///
/// Where the maximiser is not unique or nearly so (the eigenvalue s2 + d s3
/// of P below 2^-50 times its largest, kappa beyond about 1/eps, and at
/// A = 0), the derivative along the undetermined turns does not exist or is
/// rounding noise: dR is then the derivative restricted to the determined
/// ones, w = P^+ vex(R^T dA^T - dA R) with P^+ the pseudo-inverse over the
/// eigenvalues of P above that threshold (dR = 0 at A = 0); for graded A,
/// whose s_i + s_j are known to their own relative accuracy, only a sum
/// that is not positive is left out. It is finite, and
/// optimal_rotation_condition() reports the kappa.
///
/// A NaN or infinite entry of A gives R and dR all quiet NaN (like
/// optimal_rotation); of dA (with A finite) dR all quiet NaN. dR overflows to
/// infinity only where the true derivative is beyond the double range
/// (kappa |dA| / |A| above about 1e308).
/// @param[in] A  the matrix, only read
/// @param[in] dA the direction, only read
/// @return R and dR
MAXTRACE_API Tangent optimal_rotation_jvp(const Mat3& A, const Mat3& dA);

/// The reverse-mode derivative (VJP): the gA with
/// sum_ij gA(i,j) dA(i,j) = sum_ij gR(i,j) dR(i,j) for every direction dA,
/// i.e. the gradient of sum_ij gR(i,j) R(A)(i,j) with respect to A:
///     P m = vex(R^T gR - gR^T R),    gA = (R [m]x)^T.
/// Accuracy, through sum gA o dA = sum gR o dR* for every dA, at every scale
/// wherever kappa <= 1e13:
///     |sum gA o dA - sum gR o dR*| <= 1e-13 (1 + kappa)(|dR*|_F + (1 + kappa) |dA|_F / |A|_F) |gR|_F,
/// plus 3 * 2^-1074 |dA|_F where gA underflows to subnormal numbers. Where
/// the maximiser is not unique or nearly so, m is taken with the
/// pseudo-inverse of P, as w is in optimal_rotation_jvp(); its NaN rules are
/// those of optimal_rotation_jvp() with gR in place of dA.
/// @param[in] A  the matrix, only read
/// @param[in] gR the cotangent of R, only read
/// @return gA
MAXTRACE_API Mat3 optimal_rotation_vjp(const Mat3& A, const Mat3& gR);

/// The second derivative (Hessian-vector product): the derivative along dA
/// of optimal_rotation_vjp(A, gR), i.e. the Hessian of
/// f(A) = sum_ij gR(i,j) R(A)(i,j) applied to dA. Symmetric:
/// sum dB o hvp(A, gR, dA) = sum dA o hvp(A, gR, dB). With dR = R [w]x
/// along dA (the tangent system of optimal_rotation_jvp()) and P m = g as
/// in optimal_rotation_vjp(), differentiating P m = g once more gives
///     P dm = dg - dP m,   H = (dR [m]x + R [dm]x)^T,
/// with dg = vex(dR^T gR - gR^T dR) and dP = tr(dS) I - dS,
/// dS = sym(dA R + A dR): no differences, the same solve of P three times.
///
/// Accuracy (measured in docs/accuracy.md): |H - H*|_F within
/// 1e-12 (1 + kappa)^3 |gR|_F |dA|_F / |A|_F^2 of the true H*, for kappa up
/// to 1e6, at every scale of A, gR and dA (entries below the normal range
/// rounded to multiples of 2^-1074 besides).
///
/// Where the maximiser is not unique or nearly so (as for
/// optimal_rotation_jvp()), P^-1 is the pseudo-inverse over the determined
/// turns, the parts of the right-hand sides along the others taken out so
/// that H stays symmetric; H is finite for every finite input (0 at A = 0,
/// and when gR or dA is 0). A NaN or infinite entry of A, gR or dA gives H
/// all quiet NaN. H overflows to infinity only where the true value is
/// beyond the double range.
/// @param[in] A  the matrix, only read
/// @param[in] gR the cotangent of R, only read
/// @param[in] dA the direction, only read
/// @return H
MAXTRACE_API Mat3 optimal_rotation_hvp(const Mat3& A, const Mat3& gR, const Mat3& dA);

/// The Jacobian: vec(dR) = J vec(dA) with vec column-major and J
/// column-major, J[r + 9 c] = d vec(R)_r / d vec(A)_c. Column c is, bit for
/// bit, optimal_rotation_jvp(A, E).dR for the unit direction E with
/// vec(E)_c = 1.
/// @param[in] A the matrix, only read
/// @return J, 81 doubles; all quiet NaN for a NaN or infinite entry of A
MAXTRACE_API std::array<double, 81> optimal_rotation_jacobian(const Mat3& A);

/// kappa = s1 / (s2 + d s3), d = sign(det A) (+1 when det A = 0): a change E
/// of A moves R(A) by up to about kappa |E| / |A|. 1/2 for a rotation, +inf
/// where the computed s2 + d s3 is not positive (the maximiser is not unique:
/// A of rank one, A = -I, a tie) and at A = 0. Computed from the eigenvalues
/// of S = R^T A^T, accurate to about eps kappa relative.
/// @param[in] A the matrix, only read
/// @return kappa; NaN for a NaN or infinite entry of A
MAXTRACE_API double optimal_rotation_condition(const Mat3& A);

}  // namespace maxtrace

#endif  // MAXTRACE_DERIVATIVE_HPP
