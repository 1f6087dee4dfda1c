// Named cases at the edges of the floating-point range, non-finite input in
// every position, and the stops of umxves, which maxtrace can no longer reach
// but which the kernel called directly still raises.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "check.hpp"
#include "maxtrace/kernels.hpp"
#include "soundness.hpp"

namespace robust {
namespace {

using Rows = double[3][3];

Mat3 from_rows(const Rows& rows) {
    Mat3 M;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M[i + 3 * j] = rows[i][j];
    return M;
}

Mat3 times(double s, Mat3 M) {
    for (double& x : M) x *= s;
    return M;
}

constexpr double tiniest = std::numeric_limits<double>::denorm_min();
constexpr double hugest = std::numeric_limits<double>::max();

// The quarter turn G with rows (0, 1, 0), (-1, 0, 0), (0, 0, 1), and the
// maximiser G^T for every positive multiple of it.
const Rows quarter_turn = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
const Rows quarter_turn_transposed = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};

struct NamedCase {
    const char* name;
    Mat3 A;
    bool has_expected;  ///< the maximiser is unique and known
    Mat3 expected;
};

std::vector<NamedCase> named_cases() {
    const Rows identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Rows triangular = {{1, 2, 0}, {0, 1, 0}, {0, 0, -1}};
    const Rows swap_and_flip = {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
    const Rows spread = {{0, 1e300, 0}, {-1e-300, 0, 0}, {0, 0, 1}};
    // Found by the census: the exact rank-one a b^T, a = (-3, 3, -4),
    // b = (-8, -7, -7), largest entry 32. The double zero eigenvalue of A^T A
    // (largest 5508) comes out of the closed form as +-2.2e-5: a double root
    // is resolved only to about sqrt(eps) times the largest. Unscaled, the
    // +2.2e-5 passes the absolute tolerance, u2 = A v2 / sigma2 is nearly zero,
    // and u1 x u2 is too short to normalise: stop 110.
    const Rows rank_one_stop = {{24, 21, 21}, {-24, -21, -21}, {32, 28, 28}};
    return {
        {"zero", Mat3{}, true, from_rows(identity)},
        // Below 1e-3 every asymmetry is negligible to the absolute tolerance:
        // unscaled, this gives I.
        {"quarter_turn_times_1em6", times(1e-6, from_rows(quarter_turn)), true, from_rows(quarter_turn_transposed)},
        // Unscaled, the singular-value path returns a matrix that is not
        // orthogonal (R^T R has diagonal 2.9, 1.3, 0.6).
        {"triangular_times_0p01", times(0.01, from_rows(triangular)), true, from_rows(swap_and_flip)},
        {"quarter_turn_times_denorm_min", times(tiniest, from_rows(quarter_turn)), true,
         from_rows(quarter_turn_transposed)},
        {"quarter_turn_times_dbl_max", times(hugest, from_rows(quarter_turn)), true,
         from_rows(quarter_turn_transposed)},
        // 2^k scaling sends the 1e-300 entry to zero and leaves a nearly rank
        // one matrix: only soundness within the rank-one allowance is asked.
        {"entries_from_1em300_to_1e300", from_rows(spread), false, {}},
        {"minus_identity_times_1e300", times(-1e300, from_rows(identity)), false, {}},
        {"rank_one_stop_110_at_32", from_rows(rank_one_stop), false, {}},
        // Found by the census: rank two with s2/s1 about 0.013, largest entry
        // 0.75. Newton converges to a saddle where R A has two eigenvalues
        // about 0.013 apart; the half-turn axis, taken from a matrix that is
        // symmetric only to 1e-5, is off by about 0.01 rad and the trace falls
        // 2.6e-6 ||A|| short unless the result is checked for stationarity.
        // Found by the fuzzer: nearly rank one (s2/s1 = 7e-4) with subnormal
        // entries; scaled, s2^2 = 1.47e-5 lies just above the tolerance and
        // the singular-value path stops with 110 unless the routine catches it.
        {"nearly_rank_one_stop_110",
         Mat3{0x1.631313131f08bp-236, 0x0.0000031312f31p-1022, 0x0.00131p-1022, 0x1.13131313131p-236,
              0x1.5313131313131p-225, 0x1.1313131313131p-236, -0x1.6313131313131p-236, 0x0p+0, 0x0p+0},
         false, {}},
        {"near_rank2_half_turn_axis",
         Mat3{-0x1.d0c7ae2d46466p-2, 0x1.70b5e96c1783ap-1, 0x1.ea96a43ce6a57p-3, 0x1.d9f2389076662p-2, -0x1.8p-1,
              -0x1.de88076a305e7p-3, -0x1.30f06359e9317p-4, 0x1.c0c89adbaa79ap-4, 0x1.7159b3d1ee342p-5},
         false, {}},
    };
}

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class NamedCases : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedCases, SoundForBothMethods) {
    const NamedCase& c = GetParam();
    for (int method : {0, 1}) {
        SCOPED_TRACE("method " + std::to_string(method));
        EXPECT_TRUE(solves_soundly(c.A, method, 50));
        if (!c.has_expected) continue;
        const Solved s = run(maxtrace::maxtrace, c.A, method, 50);
        double difference = 0.0;
        for (int k = 0; k < 9; ++k) difference = std::fmax(difference, std::fabs(s.R[k] - c.expected[k]));
        EXPECT_TRUE(within("max|R - expected|", difference, 1e-10, s, &c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, NamedCases, ::testing::ValuesIn(named_cases()),
                         [](const ::testing::TestParamInfo<NamedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Non-finite input: each of NaN, +Inf and -Inf in each of the nine positions
// of matrices that reach every path (symmetric, Newton, singular values) at
// several scales.

struct NonFinite {
    int position;
    double value;
    const char* name;
};

std::vector<NonFinite> non_finite_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<NonFinite> cases;
    for (int position = 0; position < 9; ++position) {
        cases.push_back({position, nan, "nan"});
        cases.push_back({position, inf, "plus_inf"});
        cases.push_back({position, -inf, "minus_inf"});
    }
    return cases;
}

void PrintTo(const NonFinite& c, std::ostream* os) { *os << c.name << " at " << c.position; }

class NonFiniteInput : public ::testing::TestWithParam<NonFinite> {};

TEST_P(NonFiniteInput, GivesAllNanRotationAndAStatus) {
    const NonFinite& c = GetParam();
    const Rows identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Rows dense = {{0.3, 0.9, 0.5}, {-0.7, 0.1, 0.6}, {0.2, -0.4, -0.2}};
    const std::vector<Mat3> hosts{from_rows(identity),           Mat3{},
                                  from_rows(dense),              times(1e-300, from_rows(dense)),
                                  times(1e300, from_rows(dense)), times(1e-6, from_rows(quarter_turn))};
    for (std::size_t h = 0; h < hosts.size(); ++h) {
        Mat3 A = hosts[h];
        A[c.position] = c.value;
        for (int method : {0, 1}) {
            for (int maxit : {50, 0}) {
                SCOPED_TRACE("host " + std::to_string(h) + ", method " + std::to_string(method) + ", maxit " +
                             std::to_string(maxit));
                const Solved s = run(maxtrace::maxtrace, A, method, maxit);
                EXPECT_FALSE(s.threw) << describe(s);
                EXPECT_TRUE(all_nan(s.R)) << describe(s);
                EXPECT_TRUE(same_bits(s.A, s.input)) << describe(s);
                EXPECT_TRUE(is_status(s.info, maxit)) << describe(s);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPosition, NonFiniteInput, ::testing::ValuesIn(non_finite_cases()),
                         [](const ::testing::TestParamInfo<NonFinite>& info) {
                             return std::string(info.param.name) + "_at_" + std::to_string(info.param.position);
                         });

TEST(NonFiniteInput, SeveralNonFiniteEntries) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Mat3> inputs{Mat3{nan, nan, nan, nan, nan, nan, nan, nan, nan},
                                   Mat3{inf, 0, 0, 0, inf, 0, 0, 0, inf},
                                   Mat3{inf, -inf, 0, 1, nan, 0, 0, 0, 1},
                                   Mat3{1e300, 1e-300, -inf, 0, 1, 0, 2, 0, 1}};
    for (const Mat3& A : inputs) {
        for (int method : {0, 1}) {
            const Solved s = run(maxtrace::maxtrace, A, method, 50);
            EXPECT_FALSE(s.threw) << describe(s);
            EXPECT_TRUE(all_nan(s.R)) << describe(s);
            EXPECT_TRUE(same_bits(s.A, s.input)) << describe(s);
            EXPECT_TRUE(is_status(s.info, 50)) << describe(s);
        }
    }
}

// ---------------------------------------------------------------------------
// umxves called directly keeps its stops.

struct KernelStop {
    const char* name;
    Mat3 A;
    maxtrace::Vec3 mu;
    int code;
};

void PrintTo(const KernelStop& c, std::ostream* os) { *os << c.name; }

class UmxvesStops : public ::testing::TestWithParam<KernelStop> {};

TEST_P(UmxvesStops, ThrowsItsCode) {
    const KernelStop& c = GetParam();
    const Mat3 V{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Mat3 U;
    maxtrace::Vec3 mu = c.mu;
    int code = 0;
    try {
        maxtrace::umxves(c.A, mu, V, U, 1e-5);
    } catch (const maxtrace::stop_error& e) {
        code = e.code();
    }
    EXPECT_EQ(code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, UmxvesStops,
    ::testing::Values(
        // u1 = A v1 / s1 = 0, so u1 x h vanishes.
        KernelStop{"zero_matrix_second_vector", Mat3{}, {1, 0, 0}, 100},
        // u2 can be normalised (|u1 x h| = 8e-6 sqrt 2), u1 x u2 is too short.
        KernelStop{"tiny_first_image_third_vector", Mat3{8e-6, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0}, 110},
        // A v1 = A v2 = (1, 0, 0): rows 1 and 2 of U coincide.
        KernelStop{"parallel_images_third_vector", Mat3{1, 0, 0, 1, 0, 0, 0, 0, 0}, {1, 1, 0}, 110}),
    [](const ::testing::TestParamInfo<KernelStop>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace robust
