// The symmetric finish: the last stage for a symmetric A, and for Rn A after
// a converged Newton iteration.
//
// For a symmetric S with eigenvalues lmin <= lmid <= lmax, P = trace(S) I - S
// has the eigenvalues lmid + lmax, lmin + lmax and lmin + lmid, so it is
// positive semidefinite exactly when lmin + lmid >= 0; then no rotation gives
// a larger trace(R S) than the identity does. Otherwise the half-turn about
// the eigenvector of lmax is best, with trace(H S) = lmax - lmin - lmid. The
// tolerance leans the choice towards the identity (or Rn).
#include "common/arithmetic_guard.hpp"

#include "certified/closed_form/vec3.hpp"
#include "certified/closed_form/in_default_mode.hpp"
#include "certified/products.hpp"
#include "certified/stages.hpp"

namespace maxtrace {
namespace detail {

// P = trace(S) I - S from all nine entries of S as they stand (S is not
// symmetrised first): P(i,j) = -S(i,j), then P(i,i) = t - S(i,i).
Mat3 test_matrix(const Mat3& S) {
    Mat3 P;
    for (int k = 0; k < 9; ++k) P[k] = -S[k];
    const double trace = (S[at(1, 1)] + S[at(2, 2)]) + S[at(3, 3)];
    for (int i = 1; i <= 3; ++i) P[at(i, i)] = trace - S[at(i, i)];
    return P;
}

namespace {

// Whether P = trace(S) I - S passes the semidefiniteness test: all seven
// principal minors above ntol, except that d13 and d23 are not looked at once
// p11, d12 and det P are all at least tol. Only trigger comparisons are used,
// so a not-a-number minor never makes P fail.
bool passes_semidefinite_test(const Mat3& S, const Tolerance& t) {
    const Mat3 P = test_matrix(S);

    const double p11 = P[at(1, 1)], p12 = P[at(1, 2)], p13 = P[at(1, 3)];
    const double p21 = P[at(2, 1)], p22 = P[at(2, 2)], p23 = P[at(2, 3)];
    const double p31 = P[at(3, 1)], p32 = P[at(3, 2)], p33 = P[at(3, 3)];

    if (p11 <= t.ntol || p22 <= t.ntol || p33 <= t.ntol) return false;
    const double d12 = p11 * p22 - p12 * p21;
    if (d12 <= t.ntol) return false;
    const double d123 = p11 * p22 * p33 + p21 * p32 * p13 + p12 * p23 * p31 - p22 * p13 * p31 -
                        p12 * p21 * p33 - p11 * (p23 * p32);
    if (d123 <= t.ntol) return false;
    if (p11 >= t.tol && d12 >= t.tol && d123 >= t.tol) return true;
    const double d13 = p11 * p33 - p31 * p13;
    if (d13 <= t.ntol) return false;
    const double d23 = p33 * p22 - p32 * p23;
    return !(d23 <= t.ntol);
}

}  // namespace

void symmetric_finish(Mat3& A, Mat3& R, const NewtonResult* newton, const Tolerance& t) {
    const Mat3& S = A;
    if (passes_semidefinite_test(S, t)) {
        // lmin + lmid >= 0 (within the tolerance): no rotation beats S itself.
        if (newton == nullptr) {
            R = identity;
        } else {
            R = newton->Rn;
            A = newton->A0;
        }
        return;
    }

    // The half-turn H = 2 v v^T - I about the eigenvector of the largest
    // eigenvalue gives trace(H S) = lmax - lmin - lmid, the best trace.
    double lmin, lmid, lmax;
    eigval_in_default_mode(S, lmin, lmid, lmax, t.tol);
    Vec3 v;
    eigvec_in_default_mode(S, lmax, v, t.tol, t.ntol);
    Mat3 H;
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) H[at(i, j)] = (v[i - 1] + v[i - 1]) * v[j - 1];
    for (int i = 1; i <= 3; ++i) H[at(i, i)] = H[at(i, i)] - 1.0;

    if (newton == nullptr) {
        R = H;
    } else {
        A = newton->A0;
        R = product(H, newton->Rn);
    }
}

}  // namespace detail
}  // namespace maxtrace
