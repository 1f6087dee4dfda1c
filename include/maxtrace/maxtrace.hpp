// maxtrace: the rotation R that maximises trace(R*A) for a real 3x3 matrix A.
//
// Equivalently R is the rotation nearest to A^T in the Frobenius norm: the
// orthogonal polar factor of A^T with its sign fixed so that det R = +1, the
// core of Kabsch alignment, Wahba's problem and polar decomposition.
//
// Storage: a matrix is nine doubles in column-major order (MATLAB's), element
// (i, j) counted from 1 at index (i-1) + 3*(j-1); a vector is three doubles.
#ifndef MAXTRACE_MAXTRACE_HPP
#define MAXTRACE_MAXTRACE_HPP

#include <array>
#include <stdexcept>

#include "maxtrace/export.h"

namespace maxtrace {

using Mat3 = std::array<double, 9>;  ///< 3x3 matrix, column-major
using Mat3f = std::array<float, 9>;  ///< 3x3 single-precision matrix, column-major
using Vec3 = std::array<double, 3>;  ///< 3-vector

/// Raised by `umxves` when a cross product that it must normalise is shorter
/// than the tolerance: code 100 (the second left vector) or 110 (the third).
/// The library never ends the process; the caller decides what a stop means.
class MAXTRACE_API stop_error : public std::runtime_error {
public:
    /// @param[in] code the stop code, 100 or 110
    explicit stop_error(int code);
    /// @return the stop code, 100 or 110
    int code() const noexcept { return code_; }

private:
    int code_;
};

/// Rotation R (R^T R = I, det R = +1) maximising trace(R*A) = sum_ij R(i,j) A(j,i).
///
/// Paths and the status left in `info` (the canonical table, with the
/// measured accuracy, is in docs/reference.md, "Status codes"):
///  -  0   A symmetric within 1e-5 (R = I or a half-turn; method, maxit unread),
///         or A not symmetric and method == 1 (R from the singular-value path);
///  -  k   A not symmetric, method != 1: the Newton iteration on the Gibbs
///         vector converged at its k-th residual evaluation, 1 <= k <= max(maxit, 1),
///         and R comes from it;
///  - -10  the Newton iteration gave up (R from the singular-value path), or
///         its result failed the certificate and was replaced (below).
///
/// Scale. The paths compare against an absolute tolerance of 1e-5 and are
/// trusted for matrices whose largest |entry| m lies in [0.75, 8); such A is
/// solved as it is. Any other finite, nonzero A is solved as 2^k A with
/// 2^k m in [4, 8): exact (a power of two changes no rounding), and the
/// maximiser does not change under positive scaling. `info` is the status of
/// that scaled solve.
///
/// Certificate. Every result of the paths is kept, bit for bit and with its
/// status, when max|R^T R - I| <= 1e-6, |det R - 1| <= 1e-6 and
///     trace(R A) >= s1 + s2 + sign(det A) s3 - 1e-6 ||A||_F
/// (the optimum, proved within reach from the key matrix's characteristic
/// quartic). Any other result, and a stop of the singular-value path
/// (stop_error 100 or 110), is replaced by optimal_rotation(A); a status
/// k >= 1 then becomes -10, 0 and -10 stand. So every R returned for finite
/// input is a rotation within 1e-6 whose trace is within 1e-6 ||A||_F of the
/// largest, and no stop_error leaves this routine.
///
/// Non-finite input. If any entry of A is NaN or +-Inf, R is all quiet NaN and
/// info is 0 when the symmetry test finds A symmetric (a NaN difference counts
/// as negligible) or method == 1, and -10 otherwise.
///
/// The caller's A is only read (the routine solves a private copy), so one
/// matrix may be shared by concurrent calls. method and maxit are read before
/// info is written: a call that passes one variable for several of them
/// behaves as one that passes copies.
///
/// @param[in]     A     the matrix; never written (non-const for existing callers)
/// @param[out]    R     the rotation; written on every return
/// @param[in]     method 1: singular-value path only; any other value: Newton first
/// @param[in]     maxit  limit on the Newton residual evaluations (<= 0 acts as 1)
/// @param[out]    info   the status above, whatever it held on entry
MAXTRACE_API void maxtrace(Mat3& A, Mat3& R, const int& method, const int& maxit, int& info);

/// What solve() returns: the rotation and the status of maxtrace().
struct Result {
    Mat3 R;    ///< the rotation
    int info;  ///< the status, as for maxtrace()
};

/// maxtrace() on a matrix that is only read: the same R and info, bit for bit.
/// @param[in] A      the matrix
/// @param[in] method 1: singular-value path only; any other value: Newton first
/// @param[in] maxit  limit on the Newton residual evaluations (<= 0 acts as 1)
/// @return R and info
MAXTRACE_API Result solve(const Mat3& A, int method = 0, int maxit = 50);

/// The rotation R maximising trace(R*A), to machine precision at every scale
/// (the exact route; no status, no tolerance of its own): for every finite A,
/// max|R^T R - I| <= 2e-15, |det R - 1| <= 2e-15, trace(R A) within
/// 1e-14 ||A||_F of s1 + s2 + sign(det A) s3, and R within 1e-14 (1 + kappa)
/// of the maximiser, kappa = s1 / (s2 + sign(det A) s3) (measured:
/// docs/accuracy.md). Graded input is held to the grading, not to kappa: for
/// A = D1 G D2 with diagonal D1, D2 spreading the rows and columns over up
/// to 1e300 and cond(G) up to 1e3, for the correlations of weighted pairs
/// (weights up to 1e20 apart) and of thin clouds along an axis (down to 1e-8
/// of the length across), wherever the spread is 1e4 or more, R is within
/// max(16 eps, 10 e_L) of the maximiser,
/// e_L the error of a Kabsch routine on LAPACK's dgesvd (with the
/// determinant fix) on the same A (below that spread, the 1e-14 (1 + kappa)
/// above). Where the maximiser is not unique, one of them. A = 0
/// gives the identity. Thread-safe, allocates nothing, never throws.
/// @param[in] A the matrix, only read
/// @return R; all quiet NaN when A has a NaN or infinite entry
MAXTRACE_API Mat3 optimal_rotation(const Mat3& A);

/// optimal_rotation() in single precision: the rotation maximising
/// trace(R A) for a float matrix, for every finite A (2^-149 to 3.4e38):
/// max|R^T R - I| <= 1e-6, |det R - 1| <= 1e-6, trace(R A) within
/// 2e-6 ||A||_F of s1 + s2 + sign(det A) s3, and R within 2e-6 (1 + kappa) of
/// the maximiser. A = 0 gives the identity, a NaN or infinite entry nine quiet
/// NaN. Deterministic like the double route: the batch gives the same bits.
/// Thread-safe, allocates nothing, never throws.
/// @param[in] A the matrix, column-major, only read
/// @return R, column-major
MAXTRACE_API Mat3f optimal_rotation(const Mat3f& A);

}  // namespace maxtrace

#endif  // MAXTRACE_MAXTRACE_HPP
