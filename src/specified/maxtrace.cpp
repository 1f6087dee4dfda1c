// The public routine maxtrace() / solve(): the soundness layer around the
// specified algorithm.
//
// Path of a matrix: solve() here takes a private copy, answers non-finite
// input itself, scales the copy by a power of two into the range where the
// algorithm's absolute tolerance is trusted, runs the driver
// (specified/driver.cpp) and its stages, and certifies the result against the
// exact optimum: a result that is a rotation within 1e-6 and whose trace is
// within 1e-6 |A|_F of the largest one is returned as the paths made it, bit
// for bit; any other result (and a stop of the singular-value path) is
// replaced by the maximiser itself, optimal_rotation(A) (exact/).
//
// The maximiser of trace(R A) is the same for A and c A, c > 0, and scaling
// by 2^k changes no rounding (barring underflow of entries far below the
// largest), only which side of the tolerance a quantity falls on. Matrices
// whose largest entry lies in [0.75, 8) are solved as they are
// (specified/trusted_range.hpp).
#include "common/arithmetic_guard.hpp"

#include <cmath>
#include <limits>

#include "common/fp_environment.hpp"
#include "common/power_of_two_scaling.hpp"
#include "specified/trace_bound.hpp"
#include "specified/closed_form/vec3.hpp"
#include "maxtrace/maxtrace.hpp"
#include "specified/driver.hpp"
#include "specified/stages.hpp"
#include "specified/certificate.hpp"
#include "specified/trusted_range.hpp"

namespace maxtrace {

namespace {

// A result may fall short of the largest trace by at most this times |A|_F.
constexpr double trace_tolerance = 1e-6;

// The status a non-finite A is reported with: the one the paths themselves
// reach, since a not-a-number residual never converges (0 when the symmetry
// test, in which a not-a-number difference is negligible, finds A symmetric or
// method is 1; -10 otherwise).
int status_for_non_finite(const Mat3& A, int method) {
    if (detail::is_symmetric(A, detail::fixed_tolerance) || method == 1) return 0;
    return -10;
}

// trace(R A) = sum_ij R(i,j) A(j,i).
double trace_of_product(const Mat3& R, const Mat3& A) {
    double t = 0.0;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) t += R[detail::at(i, j)] * A[detail::at(j, i)];
    return t;
}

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
    if (!detail::is_certified_rotation(R)) return false;
    const double norm = detail::frobenius_norm(A);
    const double allowance = trace_tolerance * norm;
    const double trace = trace_of_product(R, A);
    // The quartic's sign test, with a wide margin for its own rounding: it
    // only ever accepts.
    if (detail::optimal_trace_at_most(A, trace + (allowance - 0x1p-28 * norm))) return true;
    // Everything else, the results within that margin of the bound included,
    // is decided on the maximiser, whose trace is the optimum to about
    // 1e-15 |A|_F.
    maximiser = optimal_rotation(A);
    have_maximiser = true;
    return trace >= trace_of_product(maximiser, A) - (allowance - 0x1p-40 * norm);
}

}  // namespace

Result solve(const Mat3& A, int method, int maxit) {
    // Everything below works on private copies: the caller's A is only read,
    // so concurrent calls on one shared matrix are safe.
    const detail::DefaultArithmetic default_arithmetic;
    Result result{};
    double largest = 0.0;
    bool finite = true;
    for (double a : A) {
        if (!std::isfinite(a)) finite = false;
        const double magnitude = std::fabs(a);
        if (magnitude > largest) largest = magnitude;
    }
    if (!finite) {
        result.R.fill(std::numeric_limits<double>::quiet_NaN());
        result.info = status_for_non_finite(A, method);
        return result;
    }

    Mat3 work = A;
    bool work_is_exact = true;  // work = 2^k A exactly
    if (!detail::in_trusted_range(largest)) {
        const int k = detail::trusted_range_exponent(largest);
        detail::scale_by_power_of_two(A.data(), 9, k, work.data());
        work_is_exact = detail::scaled_exactly(A.data(), work.data(), 9, k);
    }

    // A stop of the singular-value path leaves no result; info holds the
    // status of the path that stopped (0 or -10).
    bool stopped = false;
    try {
        detail::solve_unscaled(work, result.R, method, maxit, result.info);
    } catch (const stop_error&) {
        stopped = true;
    }
    Mat3 maximiser;
    bool have_maximiser = false;
    if (stopped || !is_sound(result.R, work, maximiser, have_maximiser)) {
        // The paths missed: the maximiser instead. A status k >= 1 says that R
        // came from the Newton iteration; it no longer does, so it becomes
        // -10, as when the iteration gives up. 0 and -10 stand as they are.
        // (The maximiser of the scaled copy is that of A: the exact route
        // scales by a power of two itself; it is recomputed from A only where
        // the copy lost entries to underflow.)
        result.R = have_maximiser && work_is_exact ? maximiser : optimal_rotation(A);
        if (result.info >= 1) result.info = -10;
    }
    return result;
}

void maxtrace(Mat3& A, Mat3& R, const int& method, const int& maxit, int& info) {
    // method and maxit are read (by value) before info is written, so a call
    // that passes one variable for several of them behaves as one that does not.
    const Result result = solve(A, method, maxit);
    R = result.R;
    info = result.info;
}

}  // namespace maxtrace
