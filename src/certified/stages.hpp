// Internal interface of the specified algorithm: its tolerance pair, the
// products it is built from, and its stages, each in a file of its own.
//
// Path of a matrix (files in src/certified/):
//   maxtrace() / solve()                maxtrace.cpp
//     -> solve_unscaled()               driver.cpp
//        -> symmetric_finish()          symmetric_finish.cpp
//        -> newton_iteration()          newton.cpp
//        -> singular_value_path()       singular_value_path.cpp
//           -> the closed forms         closed_form/*.cpp
//
// Every comparison uses the absolute tolerance pair tol = 1e-5, ntol = -1e-5
// in one of two written forms: a trigger test (x <= ntol or x >= tol) that a
// not-a-number never fires, or a negligibility test (ntol < x < tol) that a
// not-a-number never passes. Sums are evaluated left to right in the order
// written and every operation is rounded separately: iteration counts and
// decisions near the tolerance, and so the results bit for bit, depend on it.
#ifndef MAXTRACE_SPECIFIED_STAGES_HPP
#define MAXTRACE_SPECIFIED_STAGES_HPP

#include "maxtrace/maxtrace.hpp"

namespace maxtrace {
namespace detail {

struct Tolerance {
    double tol;
    double ntol;
};

/// The one absolute tolerance pair of the algorithm.
constexpr Tolerance fixed_tolerance{1e-5, -1e-5};

constexpr Mat3 identity{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

/// What a converged Newton iteration hands to the symmetric finish.
struct NewtonResult {
    Mat3 Rn;  ///< the Newton rotation X/s
    Mat3 A0;  ///< the input A, to be put back
};

/// P = trace(S) I - S from all nine entries of S as they stand.
Mat3 test_matrix(const Mat3& S);

/// Whether A is symmetric: every A(i,j) - A(j,i), i < j, negligible (a
/// not-a-number difference counts as negligible).
bool is_symmetric(const Mat3& A, const Tolerance& t);

/// The symmetric finish on S = A as it stands: R = I (or Rn) when
/// trace(S) I - S passes the semidefiniteness test, otherwise the half-turn
/// about the eigenvector of the largest eigenvalue of S (composed with Rn).
/// After a Newton iteration (newton != nullptr) A is restored from A0.
void symmetric_finish(Mat3& A, Mat3& R, const NewtonResult* newton, const Tolerance& t);

/// Newton's iteration for a rotation Rn with Rn A symmetric, from g = 0, with
/// at most max(maxit, 1) residual evaluations. On success: info = the
/// evaluation count, `out` holds Rn and A0, A is overwritten with Rn A0, and
/// true is returned. On failure: info = -10, A untouched, false.
bool newton_iteration(Mat3& A, const int& maxit, NewtonResult& out, int& info, const Tolerance& t);

/// R from the singular value decomposition of A assembled by the kernels,
/// with the determinant sign fix. May throw stop_error (from umxves).
void singular_value_path(const Mat3& A, Mat3& R, const Tolerance& t);

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SPECIFIED_STAGES_HPP
