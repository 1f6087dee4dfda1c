// The driver: symmetric finish, Newton iteration, singular-value path, the
// status, the restoration of A, and what the public routine adds (scaling,
// non-finite input, certification).
#include <cmath>

#include "maxtrace/kernels.hpp"
#include "maxtrace/maxtrace.hpp"
#include "certified/driver.hpp"
#include "certified/trusted_range.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/compare.hpp"

namespace {

using namespace maxtrace_support;

const double r2 = std::sqrt(2.0);
const double r5 = std::sqrt(5.0);

struct Result {
    Mat3 R;
    int info;
};

// The exponent k with 2^k A's largest entry in [4, 8), or 0 when A is zero or
// already in [0.75, 8): the copy the public routine solves.
int robust_exponent(const Mat3& A) {
    double largest = 0.0;
    for (double a : A) largest = std::fabs(a) > largest ? std::fabs(a) : largest;
    return maxtrace::detail::trusted_range_exponent(largest);
}

Result solve_unscaled(Mat3 A, int method, int maxit) {
    Result out{};
    out.info = 12345;
    const Mat3 input = A;
    maxtrace::detail::solve_unscaled(A, out.R, method, maxit, out.info);
    EXPECT_TRUE(bit_equal(A, input)) << "A changed";
    return out;
}

Result solve(Mat3 A, int method, int maxit) {
    Result out{};
    out.info = -12345;
    const Mat3 input = A;
    maxtrace::maxtrace(A, out.R, method, maxit, out.info);
    EXPECT_TRUE(bit_equal(A, input)) << "A changed";
    return out;
}

Mat3 turn_about_z(double degrees) {
    const double t = degrees * M_PI / 180.0;
    return rows(std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1);
}

// Documented results with entries of order one. These lie in the range where
// the public routine solves A as it is, so both entry points must agree bit
// for bit.
struct PathCase {
    const char* name;
    Mat3 A;
    int method;
    int maxit;
    Mat3 R;
    double tol;  // on the entries of R
    int info;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase path_cases[] = {
    // Symmetric finish.
    {"identity", identity(), 0, 50, identity(), 0.0, 0},
    {"zero_passes_through_step_e", rows(0, 0, 0, 0, 0, 0, 0, 0, 0), 0, 50, identity(), 0.0, 0},
    {"tie_keeps_identity", rows(1, 0, 0, 0, 1, 0, 0, 0, -1), 0, 50, identity(), 0.0, 0},
    {"half_turn_about_x", rows(2, 0, 0, 0, -1, 0, 0, 0, -1), 0, 50, rows(1, 0, 0, 0, -1, 0, 0, 0, -1), 0.0, 0},
    {"minus_identity_turns_about_z", rows(-1, 0, 0, 0, -1, 0, 0, 0, -1), 0, 50, rows(-1, 0, 0, 0, -1, 0, 0, 0, 1),
     0.0, 0},
    {"double_top_eigenvalue", rows(1, 0, 0, 0, 1, 0, 0, 0, -2), 0, 50, rows(0, -1, 0, -1, 0, 0, 0, 0, -1), 1e-15, 0},
    {"symmetric_ignores_method_and_maxit", rows(2, 0, 0, 0, -1, 0, 0, 0, -1), 1, -7, rows(1, 0, 0, 0, -1, 0, 0, 0, -1),
     0.0, 0},
    // Symmetry borders: a difference equal to tol is not negligible (Newton
    // then runs and converges at once); just below it is.
    {"border_12_not_symmetric", rows(1, 1e-5, 0, 0, 1, 0, 0, 0, 1), 0, 50, identity(), 0.0, 1},
    {"border_12_symmetric", rows(1, 0.99999e-5, 0, 0, 1, 0, 0, 0, 1), 0, 50, identity(), 0.0, 0},
    {"border_13_not_symmetric", rows(1, 0, 1e-5, 0, 1, 0, 0, 0, 1), 0, 50, identity(), 0.0, 1},
    {"border_13_symmetric", rows(1, 0, 0.99999e-5, 0, 1, 0, 0, 0, 1), 0, 50, identity(), 0.0, 0},
    {"border_23_not_symmetric", rows(1, 0, 0, 0, 1, 1e-5, 0, 0, 1), 0, 50, identity(), 0.0, 1},
    {"border_23_symmetric", rows(1, 0, 0, 0, 1, 0.99999e-5, 0, 0, 1), 0, 50, identity(), 0.0, 0},
    {"border_below_diagonal", rows(1, 0, 0, 1e-5, 1, 0, 0, 0, 1), 0, 50, identity(), 0.0, 1},
    {"border_below_diagonal_symmetric", rows(1, 0, 0, 0.99999e-5, 1, 0, 0, 0, 1), 0, 50, identity(), 0.0, 0},
    // Newton iteration.
    {"newton_converges_at_first_evaluation", rows(1, 1.5e-5, 0, 0, 1, 0, 0, 0, 1), 0, 50, identity(), 0.0, 1},
    {"first_evaluation_succeeds_for_maxit_0", rows(1, 1.5e-5, 0, 0, 1, 0, 0, 0, 1), 0, 0, identity(), 0.0, 1},
    {"first_evaluation_succeeds_for_negative_maxit", rows(1, 1.5e-5, 0, 0, 1, 0, 0, 0, 1), 0, -3, identity(), 0.0,
     1},
    {"newton_tenth_evaluation", dense_newton_case(), 0, 10,
     rows(0.48498669641670927, -0.66666703278522399, 0.5659884907806445, 0.67903688893176872, -0.12076485793175701,
          -0.72410272238031759, 0.55108693304112311, 0.73550725114445192, 0.39412215840429576),
     1e-6, 10},
    {"newton_limit_one_short", dense_newton_case(), 0, 9,
     rows(0.48498669396639871, -0.66666702893890861, 0.56598849741077872, 0.67903690261431926,
          -0.12076484877507596, -0.72410271107646329, 0.55108691833820012, 0.73550725613422796,
          0.39412216965099067),
     1e-6, -10},
    {"newton_turn_minus_30", turn_about_z(-30), 0, 50, turn_about_z(30), 1e-7, 4},
    {"newton_then_half_turn", rows(2, 0, 0, 0, -1, 0.1, 0, -0.1, -1), 0, 50,
     rows(1, 0, 0, 0, -0.9950371900572017, -0.099503720548872895, 0, 0.099503720548872895, -0.9950371900572017), 1e-9,
     3},
    {"singular_jacobian_at_start", rows(1, 0.1, 0, 0, -1, 0, 0, 0, 1), 0, 50, identity(), -1.0, -10},
    {"only_a12", rows(0, 1, 0, 0, 0, 0, 0, 0, 0), 0, 50, rows(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-15, -10},
    {"turn_170_fails_newton", turn_about_z(170), 0, 50, turn_about_z(-170), 1e-12, -10},
    {"method_2_runs_newton", turn_about_z(-30), 2, 50, turn_about_z(30), 1e-7, 4},
    {"method_minus_1_runs_newton", turn_about_z(-30), -1, 50, turn_about_z(30), 1e-7, 4},
    // Singular-value path.
    {"svd_rotation", quarter_turn(), 1, 50, rows(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-15, 0},
    {"svd_rank_one", rows(0, 1, 0, 0, 0, 0, 0, 0, 0), 1, 50, rows(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-15, 0},
    {"svd_rank_two", rows(1, 1, 0, 0, 1, 0, 0, 0, 0), 1, 50, rows(2 / r5, -1 / r5, 0, 1 / r5, 2 / r5, 0, 0, 0, 1),
     1e-15, 0},
    {"svd_negative_determinant", rows(1, 2, 0, 0, 1, 0, 0, 0, -1), 1, 50, rows(0, 1, 0, 1, 0, 0, 0, 0, -1), 1e-14, 0},
};

class DriverPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DriverPath, GivesTheDocumentedRotationAndStatus) {
    const PathCase& c = GetParam();
    const Result r = solve_unscaled(c.A, c.method, c.maxit);
    EXPECT_EQ(r.info, c.info);
    if (c.tol >= 0.0) {
        EXPECT_TRUE(matrices_near(r.R, c.R, c.tol));
    }
    EXPECT_LT(orthogonality_error(r.R), 1e-6);
    EXPECT_NEAR(determinant(r.R), 1.0, 1e-6);
    EXPECT_NEAR(trace_of_product(r.R, c.A), trace_optimum(c.A), 1e-9);
    const Result pub = solve(c.A, c.method, c.maxit);
    EXPECT_TRUE(bit_equal(pub.R, r.R)) << "public routine differs:\n" << show(pub.R) << "unscaled:\n" << show(r.R);
    EXPECT_EQ(pub.info, r.info);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverPath, ::testing::ValuesIn(path_cases), CaseName());

TEST(Driver, MethodOneAndFailedNewtonGiveTheSameRotation) {
    const Mat3 cases[] = {quarter_turn(), dense_newton_case(),
                          turn_about_z(170)};
    for (const Mat3& A : cases) {
        const Result svd = solve_unscaled(A, 1, 50);
        const Result failed = solve_unscaled(A, 0, 1);
        EXPECT_EQ(svd.info, 0);
        EXPECT_EQ(failed.info, -10);
        EXPECT_TRUE(bit_equal(svd.R, failed.R)) << show(A);
    }
}

TEST(Driver, MaxitBelowOneActsAsOne) {
    const Mat3 A = dense_newton_case();
    const Result one = solve_unscaled(A, 0, 1);
    for (int maxit : {0, -1, -2147483647 - 1}) {
        const Result r = solve_unscaled(A, 0, maxit);
        EXPECT_EQ(r.info, -10);
        EXPECT_TRUE(bit_equal(r.R, one.R));
    }
}

TEST(Driver, InfoIsWrittenWhateverItHeld) {
    const Mat3 A = rows(2, 0, 0, 0, -1, 0, 0, 0, -1);
    for (int junk : {-10, 7, 2147483647}) {
        Mat3 a = A, R;
        int info = junk;
        maxtrace::maxtrace(a, R, 0, 50, info);
        EXPECT_EQ(info, 0);
    }
}

TEST(Driver, RestoresABitForBitAfterNewtonOnBothFinishes) {
    // -0.0 entries and values that do not survive a product round trip.
    const Mat3 cases[] = {dense_newton_case(),
                          rows(2, -0.0, 0, 0, -1, 0.1, 0, -0.1, -1), turn_about_z(-30)};
    for (const Mat3& A : cases) {
        Mat3 a = A, R;
        int info;
        maxtrace::detail::solve_unscaled(a, R, 0, 50, info);
        EXPECT_GE(info, 1);
        EXPECT_TRUE(bit_equal(a, A));
    }
}

// Results the fixed absolute tolerance gives for small matrices, kept as the
// reference behaviour of the unscaled algorithm.
TEST(UnscaledSmallMatrices, AllSquaredValuesClampedGiveTheIdentity) {
    const Result r = solve_unscaled(rows(0, 0, 0, 0.001, 0, 0, 0, 0, 0), 1, 50);
    EXPECT_TRUE(matrices_near(r.R, identity(), 0.0));
}

TEST(UnscaledSmallMatrices, MeanEigenvalueGivesTheBasisRotation) {
    const Result r = solve_unscaled(rows(0, 0, 0, 0.004, 0, 0, 0, 0, 0), 1, 50);
    EXPECT_TRUE(matrices_near(r.R, rows(0, 0, -1, -1 / r2, 1 / r2, 0, 1 / r2, 1 / r2, 0), 1e-15));
}

TEST(UnscaledSmallMatrices, FallbackBasisGivesANonOrthogonalMatrix) {
    const Result r = solve_unscaled(scaled(rows(1, 2, 0, 0, 1, 0, 0, 0, -1), 0.01), 1, 50);
    EXPECT_TRUE(matrices_near(r.R,
                              rows(0.230248, 1.095372, -0.111735, 1.555867, 0.230248, -0.269752, 0.651239, 0.269752,
                                   -0.730248),
                              6e-7));  // six decimals: rounded by at most 5e-7 (relative to 1.56 above 1)
}

TEST(UnscaledLargeMatrices, StopPropagatesAndLeavesAIntact) {
    // An exact rank-one matrix with entries near 1e8: u1 and u2 come out
    // parallel and the third left vector cannot be formed.
    const Mat3 A = {0x1.963fe73639028p+25,  0x1.b10dfc4ec6adp+22,   0x1.4ae2dead5e821p+24,
                    0x1.0b95a5b16049p+26,   0x1.1d3d7f421d67ep+23,  0x1.b3e3cc65ec6fdp+24,
                    -0x1.cb9e55cd80483p+25, -0x1.e9f1e3131daffp+22, -0x1.765ac8577692ep+24};
    Mat3 a = A, R;
    int info;
    try {
        maxtrace::detail::solve_unscaled(a, R, 1, 50, info);
        FAIL() << "no stop";
    } catch (const maxtrace::stop_error& e) {
        EXPECT_EQ(e.code(), 110);
    }
    EXPECT_TRUE(bit_equal(a, A));

    // Scaled into the trusted range the same matrix solves.
    const Result r = solve(A, 1, 50);
    EXPECT_LT(orthogonality_error(r.R), 1e-6);
    EXPECT_NEAR(trace_of_product(r.R, A), trace_optimum(A), 1e-6 * to_eigen(A).norm());
}

// What scaling mends: the same matrices solved by the public routine.
struct ScaleCase {
    const char* name;
    Mat3 A;
    int method;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

const ScaleCase scale_cases[] = {
    {"tiny_turn", scaled(rows(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-6), 0},
    {"small_rank_one", rows(0, 0, 0, 0.001, 0, 0, 0, 0, 0), 1},
    {"small_rank_one_0004", rows(0, 0, 0, 0.004, 0, 0, 0, 0, 0), 1},
    {"small_negative_determinant", scaled(rows(1, 2, 0, 0, 1, 0, 0, 0, -1), 0.01), 1},
    {"small_negative_determinant_newton", scaled(rows(1, 2, 0, 0, 1, 0, 0, 0, -1), 0.01), 0},
    {"large_rotation", scaled(quarter_turn(), 1e8), 1},
    {"huge", scaled(dense_newton_case(), 1e300), 0},
    {"subnormal", scaled(dense_newton_case(), 1e-310), 0},
};

class Scaling : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Scaling, SolvesAsAtOrderOne) {
    const ScaleCase& c = GetParam();
    const Result r = solve(c.A, c.method, 50);
    EXPECT_LT(orthogonality_error(r.R), 1e-12);
    EXPECT_NEAR(determinant(r.R), 1.0, 1e-12);
    const double norm = to_eigen(c.A).norm();
    EXPECT_GE(trace_of_product(r.R, c.A) / norm, trace_optimum(c.A) / norm - 1e-9) << show(r.R);
}

INSTANTIATE_TEST_SUITE_P(Cases, Scaling, ::testing::ValuesIn(scale_cases), CaseName());

TEST(Scaling, PowerOfTwoScaleGivesTheSameBits) {
    // The public routine solves 2^k A for every k that brings A into range:
    // results for A and 2^j A agree bit for bit, status included.
    const Mat3 A = dense_newton_case();
    for (int method : {0, 1}) {
        const Result base = solve(scaled(A, 0x1p-20), method, 50);
        for (double c : {0x1p-600, 0x1p-3, 0x1p5, 0x1p400}) {
            const Result r = solve(scaled(A, c), method, 50);
            EXPECT_TRUE(bit_equal(r.R, base.R)) << c;
            EXPECT_EQ(r.info, base.info);
        }
    }
}

TEST(Scaling, MatchesTheSmallExampleMaximiser) {
    const Result r = solve(scaled(rows(1, 2, 0, 0, 1, 0, 0, 0, -1), 0.01), 1, 50);
    EXPECT_TRUE(matrices_near(r.R, rows(0, 1, 0, 1, 0, 0, 0, 0, -1), 1e-14));
}

// A converged Newton iteration whose half-turn leaves R A visibly asymmetric
// (an axis from two eigenvalues 0.013 apart, off by about 0.01 rad) falls
// short of the optimum; the certificate replaces it by the maximiser, and the
// Newton count becomes -10.
TEST(Certificate, ShortNewtonResultIsReplacedByTheMaximiser) {
    const Mat3 A = near_rank2_half_turn_axis();
    const Result newton = solve_unscaled(A, 0, 50);
    ASSERT_GE(newton.info, 1);
    ASSERT_GT(trace_shortfall(newton.R, A) / to_eigen(A).norm(), 1e-6);

    const Result r = solve(A, 0, 50);
    EXPECT_EQ(r.info, -10);
    EXPECT_TRUE(bit_equal(r.R, maxtrace::optimal_rotation(A)));
}

// A sound result keeps its bits and its status: the certificate only reads.
TEST(Certificate, SoundResultsKeepTheirBitsAndStatus) {
    const Mat3 cases[] = {dense_newton_case(), rows(1, 2, 0, 0, 1, 0, 0, 0, -1), rows(2, 0.5, 0.1, 0.5, -1, 0.3, 0.1, 0.3, -1.5)};
    for (const Mat3& A : cases) {
        for (int method : {0, 1}) {
            const Result raw = solve_unscaled(A, method, 50);
            ASSERT_LE(trace_shortfall(raw.R, A) / to_eigen(A).norm(), 1e-6);
            const Result r = solve(A, method, 50);
            EXPECT_TRUE(bit_equal(r.R, raw.R)) << "method " << method;
            EXPECT_EQ(r.info, raw.info);
        }
    }
}

// Found by the fuzzer: nearly rank one (s2/s1 = 7e-4) with s2^2 just above
// the tolerance once scaled; the columns of A^T A other than the second are
// negligible, the basis takes its fallback, A v2 vanishes and the unscaled
// path stops with 110. A stop leaves no result: the public routine returns
// the maximiser, with the status of the path that stopped.
TEST(Stops, NearlyRankOneStopGivesTheMaximiser) {
    const Mat3 A = nearly_rank_one_stop_110();
    Mat3 scaled_copy = scaled(A, 0x1p227);
    Mat3 R;
    int info;
    EXPECT_THROW(maxtrace::detail::solve_unscaled(scaled_copy, R, 1, 50, info), maxtrace::stop_error);
    // The singular-value path runs (and stops) for method 1, and for method 0
    // when Newton's single evaluation (maxit <= 1) does not converge.
    struct Call {
        int method, maxit, info;
    };
    for (const Call& c : {Call{1, 50, 0}, Call{1, -2, 0}, Call{0, -2, -10}, Call{0, 1, -10}}) {
        const Result r = solve(A, c.method, c.maxit);
        EXPECT_TRUE(bit_equal(r.R, maxtrace::optimal_rotation(A))) << "method " << c.method << " maxit " << c.maxit;
        EXPECT_EQ(r.info, c.info);
    }
}

// Regression cases, each a result of the paths that looked certified (a
// rotation within 1e-6) but fell short of the optimum by more than
// 1e-6 ||A||_F, reported as success before the certificate judged the trace.
// The path's own result is checked to be short still (so the case keeps
// testing what it caught), and the public result to be sound.
struct ShortfallCase {
    const char* name;
    Mat3 A;
    int method;
};

void PrintTo(const ShortfallCase& c, std::ostream* os) { *os << c.name; }

const ShortfallCase shortfall_cases[] = {
    // Nearly rank two: the half-turn axis from two eigenvalues 0.013 apart.
    {"near_rank2_half_turn_axis", near_rank2_half_turn_axis(), 0},
    // det A < 0 with s2 and s3 equal to 1e-5 (scaled): the objective is flat
    // along a valley and Newton converges part way along it.
    {"flat_valley_reflection",
     {-0x1.639a3cb44facdp-999, -0x1.56e1fc2f8f359p-997, 0x1.43a48e9d0df7ep-1000, 0x1.407063b6d760cp-997,
      -0x1.1bba7940867b1p-999, 0x1.9be4fa45ead4dp-999, 0x1.6bf18e2e6d0eap-999, -0x1.f04e693dcd3f8p-1000,
      -0x1.45de8975c6747p-997},
     0},
    // Three nearly equal singular values: the singular-value path's R is off
    // orthogonality by 1e-4 and its own nearest rotation 6e-5 ||A|| short.
    {"near_triple_singular_values",
     {-0x1.00a7b0cdf7871p-1, 0x1.76c0fadee0a35p-2, -0x1.45585c674aa24p-1, 0x1.296591afdc1dp-1,
      -0x1.de9c2c86a21ecp-3, -0x1.2f84e8c2b192ep-1, 0x1.a54195140003p-2, 0x1.8p-1, 0x1.b7ffefa4e2438p-4},
     1},
    // Rows (0, 1, 0), (1 + 9e-6, 0, 0), (0, 0, 0.997): symmetric within the
    // tolerance, so the symmetric finish runs; eigval's spread ignores the
    // lower triangle but its determinant does not, the cosine argument is
    // clipped at -2, two eigenvalues come out equal and eigvec returns the
    // wrong axis: 3.5e-3 ||A||_F short, with both methods.
    {"nearly_symmetric_clipped_cosine", rows(0, 1, 0, 1 + 9e-6, 0, 0, 0, 0, 0.997), 0},
    {"nearly_symmetric_clipped_cosine_method_1", rows(0, 1, 0, 1 + 9e-6, 0, 0, 0, 0, 0.997), 1},
    // s = (0.93647, 0.060197, 0.060050), det A < 0: Newton converges (info 2)
    // just inside the old doubt triggers (R A asymmetric by 9.82e-5, det P
    // 8.31444e-5 against 8.31433e-5), 5.5e-5 ||A||_F short.
    {"newton_just_inside_the_doubt_triggers",
     {-0x1.2839d0dac8826p-4, 0x1.1a894fc68ea1bp-6, -0x1.9e2edce98917bp-4, 0x1.080372b3b04c3p-6,
      -0x1.54529f4ee628fp-4, 0x1.1cebac2b4d31p-3, -0x1.a0ac5b2957b5ep-4, 0x1.1c111408fbfcdp-3,
      -0x1.cd775df51b55ap-1},
     0},
    // Nearly rank one (s = 4, 0.0137, 0.0036): the singular-value path takes
    // s2^2 below the tolerance as zero and turns about the first singular
    // direction at will: 2.2e-3 ||A||_F short.
    {"nearly_rank_one_free_turn",
     {0x1.dd0f7cda725ecp-2, -0x1.0fe61c1f94399p+0, -0x1.3ea527a7cd1dbp-3, 0x1.7fa00285020d6p+0,
      -0x1.b76f828d0bf05p+1, -0x1.fb25beec42e1ep-2, -0x1.e48d3216025fbp-3, 0x1.149a9a5edb949p-1,
      0x1.394fae6a22089p-4},
     1},
    // Three singular values equal to 2e-6 relative with det A < 0: Newton
    // stops part way along the flat objective, 2.3e-6 ||A||_F short.
    {"near_triple_det_negative",
     {-0x1.caa5df37f5de6p+0, 0x1.03f6da8e50d18p-4, -0x1.c9b330967ad5p+1, 0x1.5aa89d4e7788p-1,
      0x1.f76ee1eec3203p+1, -0x1.13e4a0b0d09dap-2, -0x1.c17e34380edeap+1, 0x1.73ad8ba2ff7e3p-1,
      0x1.c5b8f8a430bc7p+0},
     0},
    // Symmetric within the tolerance with eigenvalues near 2, 1 and -1 (a near
    // tie between the identity and a half-turn): the finish's tolerance keeps
    // the wrong one, 5.5e-6 ||A||_F short.
    {"near_tie_nearly_symmetric",
     {0x1.a3891f275aaadp-2, -0x1.486a1dee88c1ap-2, 0x1.1447ff235738cp+0, -0x1.4867cddfa2cecp-2,
      0x1.c37d272448f03p+0, -0x1.1e76bdfed011p-2, 0x1.144891f957df3p+0, -0x1.1e76bdfed011p-2,
      -0x1.62fbeb7eceep-3},
     0},
};

class Shortfall : public ::testing::TestWithParam<ShortfallCase> {};

TEST_P(Shortfall, PathResultIsShortAndThePublicResultSound) {
    const ShortfallCase& c = GetParam();
    // Judged on the copy with largest entry in [0.5, 1) (exact), so that the
    // reference's squares neither underflow nor overflow.
    const Mat3 B = normalised(c.A);
    const double norm = to_eigen(B).norm();
    Mat3 scaled_copy = c.A;
    const int k = robust_exponent(c.A);
    for (double& a : scaled_copy) a = std::ldexp(a, k);
    Mat3 R_path;
    int info_path = 0;
    bool stopped = false;
    try {
        maxtrace::detail::solve_unscaled(scaled_copy, R_path, c.method, 50, info_path);
    } catch (const maxtrace::stop_error&) {
        stopped = true;
    }
    if (!stopped) {
        EXPECT_TRUE(orthogonality_error(R_path) > 1e-6 || trace_shortfall(R_path, B) / norm > 1e-6)
            << "the path's own result is sound now; the case no longer tests the certificate";
    }
    const Result r = solve(c.A, c.method, 50);
    EXPECT_LE(orthogonality_error(r.R), 1e-6);
    EXPECT_LE(trace_shortfall(r.R, B) / norm, 1e-6);
    EXPECT_TRUE(bit_equal(r.R, maxtrace::optimal_rotation(c.A)));
    EXPECT_TRUE(r.info == 0 || r.info == -10);
}

INSTANTIATE_TEST_SUITE_P(Cases, Shortfall, ::testing::ValuesIn(shortfall_cases), CaseName());

// Non-finite entries in every position: tests/robust/edge_cases_test.cpp.
TEST(NonFinite, SymmetricNaNDiagonalIsNoLongerTheIdentity) {
    const Mat3 A = rows(qnan, 0, 0, 0, 1, 0, 0, 0, 1);
    const Result unscaled = solve_unscaled(A, 0, 50);
    EXPECT_TRUE(matrices_near(unscaled.R, identity(), 0.0));
    const Result r = solve(A, 0, 50);
    EXPECT_TRUE(std::isnan(r.R[0]));
    EXPECT_EQ(r.info, 0);
}

}  // namespace
