// The public routine maxtrace() / solve(): the soundness layer around the
// specified algorithm.
//
// Path of a matrix: solve() here takes a private copy, answers non-finite
// input itself, scales the copy by a power of two into the range where the
// algorithm's absolute tolerance is trusted, runs the driver
// (certified/driver.cpp) and its stages, and certifies the result against the
// exact optimum (certified/certificate.cpp): a result that is a rotation within 1e-6 and whose trace is
// within 1e-6 |A|_F of the largest one is returned as the paths made it, bit
// for bit; any other result (and a stop of the singular-value path) is
// replaced by the maximiser itself, optimal_rotation(A) (exact/).
//
// The maximiser of trace(R A) is the same for A and c A, c > 0, and scaling
// by 2^k changes no rounding (barring underflow of entries far below the
// largest), only which side of the tolerance a quantity falls on. Matrices
// whose largest entry lies in [0.75, 8) are solved as they are
// (certified/trusted_range.hpp).
#include "common/arithmetic_guard.hpp"

#include <cmath>
#include <limits>

#include "common/fp_environment.hpp"
#include "common/power_of_two_scaling.hpp"
#include "certified/closed_form/vec3.hpp"
#include "maxtrace/maxtrace.hpp"
#include "certified/driver.hpp"
#include "certified/stages.hpp"
#include "certified/certificate.hpp"
#include "certified/trusted_range.hpp"

namespace maxtrace {

namespace {

// The status a non-finite A is reported with: the one the paths themselves
// reach, since a not-a-number residual never converges (0 when the symmetry
// test, in which a not-a-number difference is negligible, finds A symmetric or
// method is 1; -10 otherwise).
int status_for_non_finite(const Mat3& A, int method) {
    if (detail::is_symmetric(A, detail::fixed_tolerance) || method == 1) return 0;
    return -10;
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
    if (stopped || !detail::is_sound(result.R, work, maximiser, have_maximiser)) {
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
