// Properties of the solver on random matrices, against Eigen's Jacobi SVD.
#include "maxtrace/maxtrace.hpp"
#include "certified/driver.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/random.hpp"

namespace {

using namespace maxtrace_support;

bool is_symmetric_within_tol(const Mat3& A) {
    return std::fabs(A[3] - A[1]) < 1e-5 && std::fabs(A[6] - A[2]) < 1e-5 && std::fabs(A[7] - A[5]) < 1e-5;
}

// Random non-symmetric A with entries in [-2, 2]: R is a rotation and attains
// s1 + s2 + sign(det A) s3.
TEST(SolverProperty, RotationAttainsTheTraceOptimum) {
    Random g = test_random(10);
    double worst[2] = {0.0, 0.0};
    for (int n = 0; n < 20000; ++n) {
        const Mat3 A = random_dense(g, 2.0);
        if (is_symmetric_within_tol(A)) continue;
        for (int method : {1, 0}) {
            Mat3 a = A, R;
            int info;
            maxtrace::maxtrace(a, R, method, 50, info);
            ASSERT_TRUE(bit_equal(a, A));
            // Bounds from the worst case seen over MAXTRACE_SEED 1-200 and the
            // default seed (4.0e6 matrices per method), with a margin of about 4,
            // for a result of the singular-value path (method 1, or info -10)
            // and for a converged Newton iteration. Errors are measured in
            // long double (tests/support/checks.hpp).
            const bool singular_value_path = method == 1 || info == -10;
            // Orthogonality. Singular-value path: worst seen 1.0e-6 (9.98e-7,
            // seed 108); bound = 1 x X, the certificate's own threshold, which
            // passes every result up to it. Newton: worst seen 2.6e-15;
            // bound = 3.9 x X.
            const double orthogonality_bound = singular_value_path ? 1e-6 : 1e-14;
            // |det R - 1|. Singular-value path: worst seen 2.7e-7 (seed 187);
            // bound = 3.7 x X, held at the certificate's threshold 1e-6.
            // Newton: worst seen 1.8e-15; bound = 4.5 x X.
            const double determinant_bound = singular_value_path ? 1e-6 : 8e-15;
            ASSERT_LT(orthogonality_error(R), orthogonality_bound) << show(A) << "method " << method;
            ASSERT_NEAR(determinant(R), 1.0, determinant_bound) << show(A) << "method " << method;
            // Trace gap relative to ||A||_F. The singular-value path is exact
            // but for rounding in the closed-form vectors, which enters the
            // trace linearly through R, and for s3^2 below the tolerance,
            // where v3 comes from M rather than M - s3^2 I and is off by about
            // s3^2 / s2^2: worst seen 1.9e-8 (seed 187, a matrix whose first
            // two columns are nearly parallel; the next worst 9.8e-9);
            // bound = 4.2 x X. A converged Newton iteration leaves R A
            // asymmetric by up to the tolerance 1e-5; the rotation is then
            // off by about 1e-5 / (s_i + s_j) and the trace by the square of
            // that, large where s2 + s3 is small: worst seen 9.1e-7 (seed 86);
            // bound = 1.1 x X, held at the documented 1e-6 ||A||_F, which the
            // measured worst case nearly reaches.
            const double scale = to_eigen(A).norm();
            const double tol = (singular_value_path ? 8e-8 : 1e-6) * scale;
            const double gap = std::fabs(trace_shortfall(R, A));
            worst[method] = std::fmax(worst[method], gap / scale);
            ASSERT_LE(gap, tol) << show(A) << "method " << method;
        }
    }
    std::printf("largest |trace gap| / ||A||_F: method 0 %.3g, method 1 %.3g\n", worst[0], worst[1]);
}

TEST(SolverProperty, FailedNewtonEqualsMethodOneBitForBit) {
    Random g = test_random(11);
    for (int n = 0; n < 5000; ++n) {
        const Mat3 A = random_dense(g, 2.0);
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
    Random g = test_random(12);
    int successes = 0;
    for (int n = 0; n < 5000; ++n) {
        const Mat3 A = random_dense(g, 2.0);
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
    Random g = test_random(13);
    for (int n = 0; n < 2000; ++n) {
        const Mat3 G = random_uniform_rotation(g);
        const Mat3 A = transposed(G);
        for (int method : {0, 1}) {
            Mat3 a = A, R;
            int info;
            maxtrace::maxtrace(a, R, method, 50, info);
            // Worst seen over MAXTRACE_SEED 1-200 and the default seed
            // (4.0e5 rotations): |trace - 3|: method 0 3.4e-10 (seed 164),
            // bound = 2.1 x X; method 1 2.2e-15, bound = 3.6 x X.
            // max|R - G|: method 0 (the Newton tolerance) 1.38e-5, bound =
            // 3.6 x X; method 1 7.8e-16, bound = 2.6 x X.
            EXPECT_NEAR(trace_of_product(R, A), 3.0, method == 1 ? 8e-15 : 7e-10);
            EXPECT_TRUE(matrices_near(R, G, method == 1 ? 2e-15 : 5e-5)) << "method " << method;
        }
    }
}

}  // namespace
