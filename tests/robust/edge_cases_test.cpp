// Named cases at the edges of the floating-point range and non-finite input
// in every position. (The stops of umxves called directly are in
// tests/certified/closed_form/umxves_test.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "check.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/matrices.hpp"
#include "tests/support/soundness.hpp"

namespace robust {
namespace {

using maxtrace_support::bit_equal;
using maxtrace_support::CaseName;
using maxtrace_support::dense_newton_case;
using maxtrace_support::identity;
using maxtrace_support::inf;
using maxtrace_support::qnan;
using maxtrace_support::quarter_turn;
using maxtrace_support::rows;
using maxtrace_support::scaled;
using maxtrace_support::transposed;

constexpr double tiniest = std::numeric_limits<double>::denorm_min();
constexpr double hugest = std::numeric_limits<double>::max();

struct NamedCase {
    const char* name;
    Mat3 A;
    bool has_expected;  ///< the maximiser is unique and known
    Mat3 expected;
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

std::vector<NamedCase> named_cases() {
    // The maximiser for every positive multiple of the quarter turn G is G^T.
    const Mat3 G = quarter_turn();
    const Mat3 triangular = rows(1, 2, 0, 0, 1, 0, 0, 0, -1);
    const Mat3 swap_and_flip = rows(0, 1, 0, 1, 0, 0, 0, 0, -1);
    const Mat3 spread = rows(0, 1e300, 0, -1e-300, 0, 0, 0, 0, 1);
    // Found by the census: the exact rank-one a b^T, a = (-3, 3, -4),
    // b = (-8, -7, -7), largest entry 32. The double zero eigenvalue of A^T A
    // (largest 5508) comes out of the closed form as +-2.2e-5: a double root
    // is resolved only to about sqrt(eps) times the largest. Unscaled, the
    // +2.2e-5 passes the absolute tolerance, u2 = A v2 / sigma2 is nearly zero,
    // and u1 x u2 is too short to normalise: stop 110.
    const Mat3 rank_one_stop = rows(24, 21, 21, -24, -21, -21, 32, 28, 28);
    return {
        {"zero", Mat3{}, true, identity()},
        // Below 1e-3 every asymmetry is negligible to the absolute tolerance:
        // unscaled, this gives I.
        {"quarter_turn_times_1em6", scaled(G, 1e-6), true, transposed(G)},
        // Unscaled, the singular-value path returns a matrix that is not
        // orthogonal (R^T R has diagonal 2.9, 1.3, 0.6).
        {"triangular_times_0p01", scaled(triangular, 0.01), true, swap_and_flip},
        {"quarter_turn_times_denorm_min", scaled(G, tiniest), true, transposed(G)},
        {"quarter_turn_times_dbl_max", scaled(G, hugest), true, transposed(G)},
        // 2^k scaling sends the 1e-300 entry to zero and leaves a nearly rank
        // one matrix: only soundness within the rank-one allowance is asked.
        {"entries_from_1em300_to_1e300", spread, false, {}},
        {"minus_identity_times_1e300", scaled(identity(), -1e300), false, {}},
        {"rank_one_stop_110_at_32", rank_one_stop, false, {}},
        {"nearly_rank_one_stop_110", maxtrace_support::nearly_rank_one_stop_110(), false, {}},
        {"near_rank2_half_turn_axis", maxtrace_support::near_rank2_half_turn_axis(), false, {}},
    };
}

class NamedCases : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedCases, SoundForBothMethods) {
    const NamedCase& c = GetParam();
    for (int method : {0, 1}) {
        SCOPED_TRACE("method " + std::to_string(method));
        EXPECT_TRUE(solves_soundly(c.A, method, 50));
        if (!c.has_expected) continue;
        const Solved s = run(maxtrace::maxtrace, c.A, method, 50);
        EXPECT_TRUE(maxtrace_support::matrices_near(s.R, c.expected, 1e-10)) << describe(s);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, NamedCases, ::testing::ValuesIn(named_cases()), CaseName());

// ---------------------------------------------------------------------------
// Non-finite input: each of NaN, +Inf and -Inf in each of the nine positions
// of matrices that reach every path (symmetric, Newton, singular values) at
// several scales. R is all NaN and info 0 or -10, the status of the path the
// input would have taken.

struct NonFinite {
    int position;
    double value;
    const char* name;
};

void PrintTo(const NonFinite& c, std::ostream* os) { *os << c.name << " at " << c.position; }

std::vector<NonFinite> non_finite_cases() {
    std::vector<NonFinite> cases;
    for (int position = 0; position < 9; ++position) {
        cases.push_back({position, qnan, "nan"});
        cases.push_back({position, inf, "plus_inf"});
        cases.push_back({position, -inf, "minus_inf"});
    }
    return cases;
}

::testing::AssertionResult non_finite_handled(const Solved& s) {
    if (s.threw) return ::testing::AssertionFailure() << "an exception escaped\n" << describe(s);
    if (!all_nan(s.R)) return ::testing::AssertionFailure() << "R is not all NaN\n" << describe(s);
    if (!bit_equal(s.A, s.input)) return ::testing::AssertionFailure() << "A was changed\n" << describe(s);
    if (s.info != 0 && s.info != -10)
        return ::testing::AssertionFailure() << "info is neither 0 nor -10\n" << describe(s);
    return ::testing::AssertionSuccess();
}

class NonFiniteInput : public ::testing::TestWithParam<NonFinite> {};

TEST_P(NonFiniteInput, GivesAllNanRotationAndAStatus) {
    const NonFinite& c = GetParam();
    const Mat3 dense = dense_newton_case();
    const std::vector<Mat3> hosts{identity(),           Mat3{},
                                  dense,                scaled(dense, 1e-300),
                                  scaled(dense, 1e300), scaled(quarter_turn(), 1e-6)};
    for (std::size_t h = 0; h < hosts.size(); ++h) {
        Mat3 A = hosts[h];
        A[c.position] = c.value;
        for (int method : {0, 1}) {
            for (int maxit : {50, 0}) {
                SCOPED_TRACE("host " + std::to_string(h) + ", method " + std::to_string(method) + ", maxit " +
                             std::to_string(maxit));
                EXPECT_TRUE(non_finite_handled(run(maxtrace::maxtrace, A, method, maxit)));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPosition, NonFiniteInput, ::testing::ValuesIn(non_finite_cases()),
                         [](const ::testing::TestParamInfo<NonFinite>& info) {
                             return std::string(info.param.name) + "_at_" + std::to_string(info.param.position);
                         });

TEST(NonFiniteInput, SeveralNonFiniteEntries) {
    const std::vector<Mat3> inputs{Mat3{qnan, qnan, qnan, qnan, qnan, qnan, qnan, qnan, qnan},
                                   Mat3{inf, 0, 0, 0, inf, 0, 0, 0, inf},
                                   Mat3{inf, -inf, 0, 1, qnan, 0, 0, 0, 1},
                                   Mat3{1e300, 1e-300, -inf, 0, 1, 0, 2, 0, 1}};
    for (const Mat3& A : inputs) {
        for (int method : {0, 1}) EXPECT_TRUE(non_finite_handled(run(maxtrace::maxtrace, A, method, 50)));
    }
}

}  // namespace
}  // namespace robust
