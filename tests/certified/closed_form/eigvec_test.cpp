// eigvec: one unit eigenvector from cross products of shifted columns.
#include "maxtrace/kernels.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/random.hpp"

namespace {

using namespace maxtrace_support;

const double r2 = std::sqrt(2.0);
const double r3 = std::sqrt(3.0);

struct EigvecCase {
    const char* name;
    Mat3 A;
    double lambda;
    Vec3 v;
};

void PrintTo(const EigvecCase& c, std::ostream* os) { *os << c.name; }

const EigvecCase eigvec_cases[] = {
    {"simple_first", rows(1, 0, 0, 0, 2, 0, 0, 0, 3), 1.0, {1, 0, 0}},
    {"simple_middle_sign_from_pair", rows(1, 0, 0, 0, 2, 0, 0, 0, 3), 2.0, {0, -1, 0}},
    {"simple_last", rows(1, 0, 0, 0, 2, 0, 0, 0, 3), 3.0, {0, 0, 1}},
    {"not_an_eigenvalue_longest_candidate", rows(1, 0, 0, 0, 2, 0, 0, 0, 3), 0.0, {1, 0, 0}},
    {"tie_goes_to_first_candidate", rows(1, 0, 0, 0, 1, 0, 0, 0, 1), 0.0, {0, 0, 1}},
    {"triple_gives_third_axis", rows(5, 0, 0, 0, 5, 0, 0, 0, 5), 5.0, {0, 0, 1}},
    {"triple_negative_gives_third_axis", rows(-1, 0, 0, 0, -1, 0, 0, 0, -1), -1.0, {0, 0, 1}},
    // Two counting columns with a zero cross product: rank-one fallback,
    // equal column lengths pick column 1, equal magnitudes pick e = 1.
    {"zero_pair_falls_back", rows(1, 1, 0, 1, 1, 0, 0, 0, 0), 0.0, {1 / r3, -1 / r3, 1 / r3}},
    {"dropped_candidate_and_tie", rows(1, 1, 0, 1, 1, 0, 0, 0, 0), 2.0, {1 / r2, 1 / r2, 0}},
    {"equal_candidates_first_wins", rows(2, 1, 0, 1, 2, 0, 0, 0, 5), 3.0, {-1 / r2, -1 / r2, 0}},
    {"block_lowest", rows(2, 1, 0, 1, 2, 0, 0, 0, 5), 1.0, {1 / r2, -1 / r2, 0}},
    {"double_one_column", rows(1, 0, 0, 0, 1, 0, 0, 0, -2), 1.0, {1 / r2, -1 / r2, 0}},
    {"double_zero", rows(0, 0, 0, 0, 0, 0, 0, 0, 1), 0.0, {-1 / r2, 1 / r2, 0}},
    // The tolerance is absolute: a simple eigenvalue of a small matrix takes
    // the fallback and the result is not an eigenvector.
    {"small_matrix_falls_back", rows(0.001, 0, 0, 0, 0.002, 0, 0, 0, 0.003), 0.003, {0, 1 / r2, -1 / r2}},
    {"all_ones_null_space", rows(1, 1, 1, 1, 1, 1, 1, 1, 1), 0.0, {0, -1 / r2, 1 / r2}},
    {"all_ones_top", rows(1, 1, 1, 1, 1, 1, 1, 1, 1), 3.0, {1 / r3, 1 / r3, 1 / r3}},
    // Column-test borders: an entry equal to tol or ntol counts.
    {"entry_equal_to_tol_counts", rows(1e-5, 0, 0, 0, 0, 0, 0, 0, 0), 0.0, {0, -1 / r2, 1 / r2}},
    {"entry_equal_to_ntol_counts", rows(-1e-5, 0, 0, 0, 0, 0, 0, 0, 0), 0.0, {0, 1 / r2, -1 / r2}},
    {"entry_below_tol_does_not_count", rows(0.99999e-5, 0, 0, 0, 0, 0, 0, 0, 0), 0.0, {0, 0, 1}},
    // A not-a-number candidate is taken, then displaced by the later finite one.
    {"nan_candidates_displaced", rows(2, qnan, 0, 1, 3, 1, 0, 1, 4), 1.0,
     {-3 / std::sqrt(19.0), 3 / std::sqrt(19.0), -1 / std::sqrt(19.0)}},
};

class Eigvec : public ::testing::TestWithParam<EigvecCase> {};

TEST_P(Eigvec, GivesTheDefinedVector) {
    const EigvecCase& c = GetParam();
    Vec3 v{-7, -7, -7};
    maxtrace::eigvec(c.A, c.lambda, v, 1e-5, -1e-5);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.v[i], 4e-16) << "component " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, Eigvec, ::testing::ValuesIn(eigvec_cases), CaseName());

// Against Eigen on random symmetric matrices with well-separated eigenvalues.
TEST(EigvecProperty, IsAUnitEigenvectorOfTheLargestEigenvalue) {
    Random g = test_random(2);
    int checked = 0;
    while (checked < 1000) {
        const Mat3 A = random_symmetric(g, 1.0);
        const Vec3 ev = symmetric_eigenvalues(A);
        if (!well_separated(ev, 0.01)) continue;
        ++checked;
        Vec3 v;
        maxtrace::eigvec(A, ev[2], v, 1e-5, -1e-5);
        const Eigen::Vector3d x(v[0], v[1], v[2]);
        EXPECT_NEAR(x.norm(), 1.0, 1e-14);
        EXPECT_LT((to_eigen(A) * x - ev[2] * x).cwiseAbs().maxCoeff(), 1e-12) << show(A);
    }
}

}  // namespace
