// The driver of the specified algorithm: the tolerance pair, the status, the
// symmetry test and the choice of path, on A exactly as given.
//
// At a maximiser R of trace(R A) over the rotations, R A is symmetric and
// trace(R A) I - R A is positive semidefinite. The driver
//  1. returns I or a half-turn directly when A is symmetric (symmetric finish);
//  2. otherwise looks for a rotation Rn with Rn A symmetric by Newton's method
//     on a Gibbs vector and applies the symmetric finish to Rn A;
//  3. or, when asked to (method 1) or when Newton gives up, assembles R from a
//     singular value decomposition built by the closed-form kernels.
// The public routine (src/certified/maxtrace.cpp) calls it on a scaled copy and
// checks what it returns.
#include "common/arithmetic_guard.hpp"

#include "certified/closed_form/vec3.hpp"
#include "certified/driver.hpp"
#include "certified/stages.hpp"

namespace maxtrace {
namespace detail {

// A is symmetric when the three differences A(i,j) - A(j,i), i < j, are
// negligible. The trigger form means a not-a-number difference counts as
// negligible.
bool is_symmetric(const Mat3& A, const Tolerance& t) {
    constexpr int pairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    for (const auto& p : pairs) {
        const double d = A[at(p[0], p[1])] - A[at(p[1], p[0])];
        if (d <= t.ntol || d >= t.tol) return false;
    }
    return true;
}

void solve_unscaled(Mat3& A, Mat3& R, const int& method, const int& maxit, int& info) {
    const Tolerance t = fixed_tolerance;  // set on entry, passed on by reference
    info = 0;
    if (is_symmetric(A, t)) {
        symmetric_finish(A, R, nullptr, t);
        return;
    }
    if (method != 1) {
        NewtonResult newton;
        if (newton_iteration(A, maxit, newton, info, t)) {
            symmetric_finish(A, R, &newton, t);
            return;
        }
    }
    singular_value_path(A, R, t);
}

}  // namespace detail
}  // namespace maxtrace
