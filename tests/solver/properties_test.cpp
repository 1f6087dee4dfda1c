// Properties of the solver on random matrices, against Eigen's Jacobi SVD.
#include "maxtrace/maxtrace.hpp"
#include "solver/driver.hpp"
#include "test_util.hpp"

namespace {

using namespace maxtrace_test;

bool is_symmetric_within_tol(const Mat3& A) {
    return std::fabs(A[3] - A[1]) < 1e-5 && std::fabs(A[6] - A[2]) < 1e-5 && std::fabs(A[7] - A[5]) < 1e-5;
}

// Random non-symmetric A with entries in [-2, 2]: R is a rotation and attains
// s1 + s2 + sign(det A) s3.
TEST(SolverProperty, RotationAttainsTheTraceOptimum) {
    std::mt19937_64 rng(test_seed() + 10);
    double worst[2] = {0.0, 0.0};
    for (int n = 0; n < 20000; ++n) {
        const Mat3 A = random_matrix(rng, 2.0);
        if (is_symmetric_within_tol(A)) continue;
        for (int method : {1, 0}) {
            Mat3 a = A, R;
            int info;
            maxtrace::maxtrace(a, R, method, 50, info);
            ASSERT_TRUE(bit_equal(a, A));
            ASSERT_LT(orthogonality_error(R), 1e-6) << show(A) << "method " << method;
            ASSERT_NEAR(determinant(R), 1.0, 1e-6) << show(A);
            // Relative to ||A||_F. The singular-value path is exact but for
            // rounding in the closed-form vectors, which enters the trace
            // linearly through R (about 1e-12), and for s3^2 below the
            // tolerance, where v3 comes from M rather than M - s3^2 I and is
            // off by about s3^2 / s2^2 (up to about 1e-10). A converged Newton iteration
            // leaves R A asymmetric by up to the tolerance 1e-5; the rotation
            // is then off by about 1e-5 / (s_i + s_j) and the trace by the
            // square of that.
            const double scale = to_eigen(A).norm();
            const double tol = (method == 1 || info == -10 ? 1e-10 : 1e-7) * scale;
            const double gap = std::fabs(trace_of_product(R, A) - trace_optimum(A));
            worst[method] = std::fmax(worst[method], gap / scale);
            ASSERT_LE(gap, tol) << show(A) << "method " << method;
        }
    }
    std::printf("largest |trace gap| / ||A||_F: method 0 %.3g, method 1 %.3g\n", worst[0], worst[1]);
}

TEST(SolverProperty, FailedNewtonEqualsMethodOneBitForBit) {
    std::mt19937_64 rng(test_seed() + 11);
    for (int n = 0; n < 5000; ++n) {
        const Mat3 A = random_matrix(rng, 2.0);
        Mat3 a = A, R1, R2;
        int info1, info2;
        maxtrace::maxtrace(a, R1, 1, 50, info1);
        maxtrace::maxtrace(a, R2, 0, 1, info2);
        if (is_symmetric_within_tol(A)) continue;
        ASSERT_EQ(info1, 0);
        ASSERT_EQ(info2, -10);
        ASSERT_TRUE(bit_equal(R1, R2)) << show(A);
    }
}

TEST(SolverProperty, NewtonSuccessRestoresABitForBit) {
    std::mt19937_64 rng(test_seed() + 12);
    int successes = 0;
    for (int n = 0; n < 5000; ++n) {
        const Mat3 A = random_matrix(rng, 2.0);
        Mat3 a = A, R;
        int info;
        maxtrace::detail::solve_unscaled(a, R, 0, 50, info);
        if (info >= 1) ++successes;
        ASSERT_TRUE(bit_equal(a, A)) << show(A);
    }
    EXPECT_GT(successes, 1000);
}

// Rotations (A = G^T) are recovered: R = G, trace 3.
TEST(SolverProperty, RecoversRotations) {
    std::mt19937_64 rng(test_seed() + 13);
    for (int n = 0; n < 2000; ++n) {
        const Eigen::Quaterniond q = Eigen::Quaterniond::UnitRandom();
        (void)rng;
        const Eigen::Matrix3d G = q.toRotationMatrix();
        Mat3 A;
        Eigen::Map<Eigen::Matrix3d>(A.data()) = G.transpose();
        for (int method : {0, 1}) {
            Mat3 a = A, R;
            int info;
            maxtrace::maxtrace(a, R, method, 50, info);
            EXPECT_NEAR(trace_of_product(R, A), 3.0, 1e-9);
            EXPECT_LT((to_eigen(R) - G).cwiseAbs().maxCoeff(), 1e-4);
        }
    }
}

}  // namespace
