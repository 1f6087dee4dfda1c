// The certificate of a result of the specified algorithm: R must be a
// rotation within 1e-6 (max|R^T R - I| and |det R - 1|) and trace(R A) within
// 1e-6 |A|_F of the largest trace, first by the key matrix's quartic
// (trace_bound.cpp), else against the maximiser itself.
#include "common/arithmetic_guard.hpp"

#include "certified/certificate.hpp"

#include <cmath>

#include "certified/closed_form/vec3.hpp"
#include "certified/trace_bound.hpp"

namespace maxtrace {
namespace detail {
namespace {

// A result may fall short of the largest trace by at most this times |A|_F.
constexpr double trace_tolerance = 1e-6;

}  // namespace

double determinant_by_cofactors(const Mat3& Y) {
    return Y[at(1, 1)] * (Y[at(2, 2)] * Y[at(3, 3)] - Y[at(2, 3)] * Y[at(3, 2)]) -
           Y[at(1, 2)] * (Y[at(2, 1)] * Y[at(3, 3)] - Y[at(2, 3)] * Y[at(3, 1)]) +
           Y[at(1, 3)] * (Y[at(2, 1)] * Y[at(3, 2)] - Y[at(2, 2)] * Y[at(3, 1)]);
}

double frobenius_norm(const Mat3& X) {
    double s = 0.0;
    for (double x : X) s += x * x;
    return std::sqrt(s);
}

bool is_certified_rotation(const Mat3& R) {
    // R^T R is symmetric entry for entry (the same products, commuted), so
    // the upper triangle holds every distinct value.
    double err = 0.0;
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= j; ++i) {
            double g = (R[at(1, i)] * R[at(1, j)] + R[at(2, i)] * R[at(2, j)]) + R[at(3, i)] * R[at(3, j)];
            if (i == j) g -= 1.0;
            const double a = std::fabs(g);
            if (!(a <= err)) err = a;  // a not-a-number sticks
        }
    }
    const double det_err = std::fabs(determinant_by_cofactors(R) - 1.0);
    return err <= rotation_tolerance && det_err <= rotation_tolerance;
}

namespace {

// trace(R A) = sum_ij R(i,j) A(j,i).
double trace_of_product(const Mat3& R, const Mat3& A) {
    double t = 0.0;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) t += R[at(i, j)] * A[at(j, i)];
    return t;
}

}  // namespace

// Whether R, a result of the paths for A, is sound: a rotation within 1e-6
// (max|R^T R - I| and |det R - 1|) whose trace(R A) is within 1e-6 |A|_F of
// the largest, s1 + s2 + sign(det A) s3.
//
// The cheap test proves the largest trace to be at most trace(R A) plus the
// allowance from the key matrix's characteristic quartic alone (no
// eigenvalue, no rotation). It settles every sound result whose maximiser is
// well determined; near a multiple root of the quartic (near ties, nearly
// rank-one A, three nearly equal singular values with det A < 0), and for
// every unsound result, it cannot, and the decision is taken on the
// maximiser itself, which is then kept in `maximiser` for the caller.
bool is_sound(const Mat3& R, const Mat3& A, Mat3& maximiser, bool& have_maximiser) {
    if (!is_certified_rotation(R)) return false;
    const double norm = frobenius_norm(A);
    const double allowance = trace_tolerance * norm;
    const double trace = trace_of_product(R, A);
    // The quartic's sign test, with a wide margin for its own rounding: it
    // only ever accepts.
    if (optimal_trace_at_most(A, trace + (allowance - 0x1p-28 * norm))) return true;
    // Everything else, the results within that margin of the bound included,
    // is decided on the maximiser, whose trace is the optimum to about
    // 1e-15 |A|_F.
    maximiser = optimal_rotation(A);
    have_maximiser = true;
    return trace >= trace_of_product(maximiser, A) - (allowance - 0x1p-40 * norm);
}

}  // namespace detail
}  // namespace maxtrace
