// eigval: closed-form eigenvalues of a symmetric 3x3 matrix.
#include "maxtrace/kernels.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/random.hpp"

namespace {

using namespace maxtrace_support;

struct EigvalCase {
    const char* name;
    Mat3 A;
    double lmin, lmid, lmax;  // exact doubles
};

void PrintTo(const EigvalCase& c, std::ostream* os) { *os << c.name; }

const EigvalCase eigval_cases[] = {
    {"zero", rows(0, 0, 0, 0, 0, 0, 0, 0, 0), 0.0, 0.0, 0.0},
    {"two_identity", rows(2, 0, 0, 0, 2, 0, 0, 0, 2), 2.0, 2.0, 2.0},
    // Only the determinant reads below the diagonal; with no spread the mean wins.
    {"lower_triangle_ignored_without_spread", rows(2, 0, 0, 7, 2, 0, 1, 3, 2), 2.0, 2.0, 2.0},
    {"lower_entry_enters_determinant", rows(1, 0, 0, 5, 2, 0, 0, 0, 3), 1.0, 2.0, 3.0},
    {"upper_entry_enters_spread", rows(1, 5, 0, 0, 2, 0, 0, 0, 3), -3.0990195135927845, 2.0000000000000004,
     7.0990195135927845},
    {"diagonal", rows(1, 0, 0, 0, 2, 0, 0, 0, 3), 1.0, 2.0, 3.0},
    {"block", rows(2, 1, 0, 1, 2, 0, 0, 0, 5), 1.0, 3.0, 5.0},
    // r = 2 exactly: phi = 0 by the inclusive bound; the double root is 2 cos(2 pi/3).
    {"double_lowest_at_upper_bound", rows(2, 0, 0, 0, -1, 0, 0, 0, -1), -0.9999999999999996, -0.9999999999999996,
     2.0},
    {"double_highest_at_lower_bound", rows(-2, 0, 0, 0, 1, 0, 0, 0, 1), -2.0, 1.0000000000000002,
     1.0000000000000002},
    // Spread exactly tol: the main route runs.
    {"spread_equal_to_tol", rows(3e-5, 0, 0, 0, 0, 0, 0, 0, 0), -1.2166746695416522e-13, 1.2166746864823112e-13,
     3.0000000000000004e-5},
    {"spread_below_tol_gives_mean", rows(2.9999e-5, 0, 0, 0, 0, 0, 0, 0, 0), 9.999666666666667e-6,
     9.999666666666667e-6, 9.999666666666667e-6},
    // A not-a-number above the diagonal only spoils the spread: the mean, three times.
    {"nan_above_diagonal", rows(2, qnan, 0, 1, 3, 1, 0, 1, 4), 3.0, 3.0, 3.0},
};

class Eigval : public ::testing::TestWithParam<EigvalCase> {};

TEST_P(Eigval, GivesTheDefinedDoubles) {
    const EigvalCase& c = GetParam();
    double lmin = -1, lmid = -1, lmax = -1;
    maxtrace::eigval(c.A, lmin, lmid, lmax, 1e-5);
    EXPECT_EQ(lmin, c.lmin);
    EXPECT_EQ(lmid, c.lmid);
    EXPECT_EQ(lmax, c.lmax);
}

INSTANTIATE_TEST_SUITE_P(Cases, Eigval, ::testing::ValuesIn(eigval_cases), CaseName());

TEST(EigvalNaN, BelowDiagonalMakesAllThreeNaN) {
    double lmin = 0, lmid = 0, lmax = 0;
    maxtrace::eigval(rows(2, 1, 0, qnan, 3, 1, 0, 1, 4), lmin, lmid, lmax, 1e-5);
    EXPECT_TRUE(std::isnan(lmin) && std::isnan(lmid) && std::isnan(lmax));
}

TEST(EigvalNaN, OnDiagonalGivesNaNMean) {
    double lmin = 0, lmid = 0, lmax = 0;
    maxtrace::eigval(rows(qnan, 1, 0, 1, 3, 1, 0, 1, 4), lmin, lmid, lmax, 1e-5);
    EXPECT_TRUE(std::isnan(lmin) && std::isnan(lmid) && std::isnan(lmax));
}

// Against Eigen's self-adjoint solver on random symmetric matrices.
TEST(EigvalProperty, MatchesEigenAndIsOrdered) {
    Random g = test_random(1);
    for (int n = 0; n < 2000; ++n) {
        const Mat3 A = random_symmetric(g, 1.0);
        double lmin, lmid, lmax;
        maxtrace::eigval(A, lmin, lmid, lmax, 1e-5);
        const Vec3 ref = symmetric_eigenvalues(A);
        ASSERT_LE(lmin, lmid);
        ASSERT_LE(lmid, lmax);
        // The trigonometric form loses accuracy near a double root (the
        // arccosine's slope is unbounded there): compare with a loose bound.
        EXPECT_NEAR(lmin, ref[0], 1e-7) << show(A);
        EXPECT_NEAR(lmid, ref[1], 1e-7) << show(A);
        EXPECT_NEAR(lmax, ref[2], 1e-7) << show(A);
    }
}

}  // namespace
