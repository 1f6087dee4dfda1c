#include "check.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

#include "certified/driver.hpp"
#include "certified/trusted_range.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/soundness.hpp"

namespace robust {

namespace {

using maxtrace_support::bit_equal;
using maxtrace_support::show;

std::string number(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
}

// A result of the unscaled algorithm that meets the rotation bound with this
// much to spare is one the library's own certification passes, whatever the
// order in which it sums R^T R (the sums differ by a few ulps of 1).
constexpr double certification_margin = 1e-12;

// Whether the unscaled result is one the library must return unchanged: a
// certified rotation that is also sound, within the trace bound of the
// optimum with a little to spare (the library measures the shortfall against
// its own singular-value path, exact to about 1e-12 relative).
bool needs_no_mend(const Solved& unscaled) {
    if (unscaled.threw || !all_finite(unscaled.R) ||
        orthogonality_error(unscaled.R) > rotation_bound - certification_margin ||
        determinant_error(unscaled.R) > rotation_bound - certification_margin)
        return false;
    const Assessment a = assess(unscaled.input, unscaled.R);
    return a.shortfall <= rotation_bound - 1e-9;
}

}  // namespace

Solved run(Solver solver, const Mat3& input, int method, int maxit) {
    Solved s;
    s.input = input;
    s.A = input;
    s.R.fill(-7.0);
    s.method = method;
    s.maxit = maxit;
    s.info = std::numeric_limits<int>::min();
    try {
        solver(s.A, s.R, s.method, s.maxit, s.info);
    } catch (const maxtrace::stop_error& e) {
        s.threw = true;
        s.exception = "stop_error " + std::to_string(e.code());
    } catch (const std::exception& e) {
        s.threw = true;
        s.exception = e.what();
    }
    return s;
}

std::string describe(const Solved& s) {
    std::string text = "A =\n" + show(s.input);
    if (!bit_equal(s.A, s.input)) text += "A on return =\n" + show(s.A);
    text += "R =\n" + show(s.R);
    text += "method " + std::to_string(s.method) + ", maxit " + std::to_string(s.maxit) + ", info " +
            std::to_string(s.info);
    if (s.threw) text += ", threw " + s.exception;
    return text + "\n";
}

::testing::AssertionResult within(const char* quantity, double value, double bound, const Solved& s) {
    if (value <= bound) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << quantity << " = " << number(value) << " exceeds " << number(bound)
                                         << "\n"
                                         << describe(s);
}

::testing::AssertionResult solves_soundly(const Mat3& input, int method, int maxit) {
    const Solved s = run(maxtrace::maxtrace, input, method, maxit);
    if (s.threw) return ::testing::AssertionFailure() << "an exception escaped\n" << describe(s);
    if (!bit_equal(s.A, s.input)) return ::testing::AssertionFailure() << "A was changed\n" << describe(s);
    if (!is_status(s.info, maxit)) return ::testing::AssertionFailure() << "info is not a status\n" << describe(s);
    if (method == 1 && s.info != 0)
        return ::testing::AssertionFailure() << "method 1 must leave info 0\n" << describe(s);
    if (!all_finite(s.R)) return ::testing::AssertionFailure() << "R is not finite\n" << describe(s);

    const Assessment a = assess(s.input, s.R);
    for (const auto& check : {within("max|R^T R - I|", a.orthogonality, rotation_bound, s),
                              within("|det R - 1|", a.determinant, rotation_bound, s),
                              within(a.nearly_rank_one ? "trace shortfall / ||A||_F (nearly rank one)"
                                                       : "trace shortfall / ||A||_F",
                                     a.shortfall, a.allowance, s)}) {
        if (!check) return check;
    }

    const double largest = largest_entry(input);
    if (largest != 0.0 && maxtrace::detail::in_trusted_range(largest)) {
        const Solved unscaled = run(maxtrace::detail::solve_unscaled, input, method, maxit);
        if (needs_no_mend(unscaled) && (!bit_equal(s.R, unscaled.R) || s.info != unscaled.info)) {
            const Assessment u = assess(unscaled.input, unscaled.R);
            return ::testing::AssertionFailure()
                   << "inside [0.75, 8) a result that needed no mend must be the unscaled algorithm's, bit for bit\n"
                   << describe(s) << "unscaled: " << describe(unscaled) << "unscaled: max|R^T R - I| = "
                   << u.orthogonality << ", |det R - 1| = " << u.determinant << ", shortfall / ||A||_F = "
                   << u.shortfall << "\n";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace robust
