// eigves: orthonormal eigenvector basis, one vector per row.
#include "maxtrace/kernels.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/random.hpp"

namespace {

using namespace maxtrace_support;

const double r2 = std::sqrt(2.0);
const double r3 = std::sqrt(3.0);
const double r6 = std::sqrt(6.0);

struct EigvesCase {
    const char* name;
    Mat3 M;
    Vec3 mu;
    Mat3 V;  // expected rows, written as rows()
};

void PrintTo(const EigvesCase& c, std::ostream* os) { *os << c.name; }

const EigvesCase eigves_cases[] = {
    {"distinct", rows(1, 0, 0, 0, 2, 0, 0, 0, 3), {3, 2, 1}, rows(0, 0, 1, 0, 1, 0, 1, 0, 0)},
    {"mu2_is_never_read", rows(1, 0, 0, 0, 2, 0, 0, 0, 3), {3, 1000, 1}, rows(0, 0, 1, 0, 1, 0, 1, 0, 0)},
    {"block", rows(2, 1, 0, 1, 2, 0, 0, 0, 5), {5, 3, 1}, rows(0, 0, 1, 1 / r2, 1 / r2, 0, 1 / r2, -1 / r2, 0)},
    {"zero_is_identity", rows(0, 0, 0, 0, 0, 0, 0, 0, 0), {0, 0, 0}, rows(1, 0, 0, 0, 1, 0, 0, 0, 1)},
    {"multiple_of_identity", rows(2, 0, 0, 0, 2, 0, 0, 0, 2), {2, 2, 2}, rows(1, 0, 0, 0, 1, 0, 0, 0, 1)},
    // The pass for mu3 has n = 0 and discards the row already found.
    {"second_pass_negligible", rows(1, 0, 0, 0, 1, 0, 0, 0, 1), {5, 0, 1}, rows(1, 0, 0, 0, 1, 0, 0, 0, 1)},
    {"double_lowest_fallback_3", rows(3, 0, 0, 0, 1, 0, 0, 0, 1), {3, 1, 1},
     rows(1, 0, 0, 0, 1 / r2, 1 / r2, 0, -1 / r2, 1 / r2)},
    {"rank_one_fallback_3", rows(4, 0, 0, 0, 0, 0, 0, 0, 0), {4, 0, 0},
     rows(1, 0, 0, 0, 1 / r2, 1 / r2, 0, -1 / r2, 1 / r2)},
    {"double_highest_fallback_1", rows(3, 0, 0, 0, 3, 0, 0, 0, 1), {3, 3, 1},
     rows(1 / r2, -1 / r2, 0, 1 / r2, 1 / r2, 0, 0, 0, -1)},
    {"all_ones", rows(1, 1, 1, 1, 1, 1, 1, 1, 1), {3, 0, 0},
     rows(1 / r3, 1 / r3, 1 / r3, -2 / r6, 1 / r6, 1 / r6, 0, -1 / r2, 1 / r2)},
    // Absolute tolerance: rows 1 and 2 are not eigenvectors of this small M.
    {"small_matrix_fallback_1", rows(0.001, 0, 0, 0, 0.002, 0, 0, 0, 0.003), {0.003, 0.002, 0.001},
     rows(0, 1 / r2, -1 / r2, 0, 1 / r2, 1 / r2, -1, 0, 0)},
    // mu1 and mu3 not eigenvalues: rows 1 and 3 coincide, fallback with index 2.
    {"parallel_rows_fallback_2", rows(1, 0, 0, 0, 2, 0, 0, 0, 3), {1, 9, 1},
     rows(0, 0, 1, 1 / r2, 1 / r2, 0, 1, 0, 0)},
};

class Eigves : public ::testing::TestWithParam<EigvesCase> {};

TEST_P(Eigves, GivesTheDefinedBasis) {
    const EigvesCase& c = GetParam();
    Mat3 V;
    V.fill(-7.0);
    maxtrace::eigves(c.M, c.mu, V, 1e-5, -1e-5);
    EXPECT_TRUE(matrices_near(V, c.V, 4e-16));
}

INSTANTIATE_TEST_SUITE_P(Cases, Eigves, ::testing::ValuesIn(eigves_cases), CaseName());

// Random symmetric M with entries in [-1, 1] and eigenvalues at least 0.01
// apart, mu from eigval in descending order: each row is an eigenvector of its
// eigenvalue (Eigen's), the rows are orthonormal, and det V = -1.
TEST(EigvesProperty, RowsAreOrthonormalEigenvectors) {
    Random g = test_random(3);
    int checked = 0;
    while (checked < 2000) {
        const Mat3 M = random_symmetric(g, 1.0);
        const Vec3 ev = symmetric_eigenvalues(M);
        if (!well_separated(ev, 0.01)) continue;
        ++checked;
        double lmin, lmid, lmax;
        maxtrace::eigval(M, lmin, lmid, lmax, 1e-5);
        const Vec3 mu{lmax, lmid, lmin};
        Mat3 V;
        maxtrace::eigves(M, mu, V, 1e-5, -1e-5);
        const Eigen::Matrix3d rowsV = to_eigen(V);
        for (int k = 0; k < 3; ++k) {
            const Eigen::Vector3d v = rowsV.row(k).transpose();
            EXPECT_LT((to_eigen(M) * v - mu[k] * v).cwiseAbs().maxCoeff(), 1e-13) << "row " << k << show(M);
        }
        // The rows orthonormal: V V^T = I, i.e. V^T orthogonal.
        EXPECT_LT(orthogonality_error(transposed(V)), 1e-14);
        EXPECT_NEAR(determinant(V), -1.0, 1e-15);
    }
}

}  // namespace
