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

namespace maxtrace {

using Mat3 = std::array<double, 9>;  ///< 3x3 matrix, column-major
using Vec3 = std::array<double, 3>;  ///< 3-vector

/// Raised by `umxves` when a cross product that it must normalise is shorter
/// than the tolerance: code 100 (the second left vector) or 110 (the third).
/// The library never ends the process; the caller decides what a stop means.
class stop_error : public std::runtime_error {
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
/// Paths and the status left in `info`:
///  -  0   A symmetric within 1e-5 (R = I or a half-turn; method, maxit unread),
///         or A not symmetric and method == 1 (R from the singular-value path);
///  -  k   A not symmetric, method != 1: the Newton iteration on the Gibbs
///         vector converged at its k-th residual evaluation, 1 <= k <= max(maxit, 1);
///  - -10  the Newton iteration gave up; R comes from the singular-value path.
///
/// @param[in,out] A     the matrix; used as scratch, holds its input values
///                      bit for bit on every return (also when a stop_error
///                      propagates)
/// @param[out]    R     the rotation; written on every return
/// @param[in]     method 1: singular-value path only; any other value: Newton first
/// @param[in]     maxit  limit on the Newton residual evaluations (<= 0 acts as 1)
/// @param[out]    info   the status above, whatever it held on entry
void maxtrace(Mat3& A, Mat3& R, const int& method, const int& maxit, int& info);

}  // namespace maxtrace

#endif  // MAXTRACE_MAXTRACE_HPP
