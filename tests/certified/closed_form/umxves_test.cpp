// umxves: left singular vectors, cross-product completion, and its stops.
#include "maxtrace/kernels.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/random.hpp"

namespace {

using namespace maxtrace_support;

const double r2 = std::sqrt(2.0);
const double s5 = std::sqrt(1e-5);
const double r088 = std::sqrt(0.88);

struct UmxvesCase {
    const char* name;
    Mat3 A;
    Vec3 mu_in;
    Vec3 mu_out;
    Mat3 U;  // expected rows
};

// A whose first column is u and whose other columns are 0 (with V = I and
// mu = (1, 0, 0) row 1 of U is u).
Mat3 first_column(double a, double b, double c) { return rows(a, 0, 0, b, 0, 0, c, 0, 0); }

void PrintTo(const UmxvesCase& c, std::ostream* os) { *os << c.name; }

const UmxvesCase umxves_cases[] = {
    {"rank_one", rows(2, 0, 0, 0, 0, 0, 0, 0, 0), {4, 0, 0}, {2, 0, 0},
     rows(1, 0, 0, 0, -1 / r2, 1 / r2, 0, -1 / r2, -1 / r2)},
    {"first_below_tol_gives_identity", rows(5, 6, 7, 8, 9, 1, 2, 3, 4), {9e-6, 5, 5}, {9e-6, 5, 5},
     rows(1, 0, 0, 0, 1, 0, 0, 0, 1)},
    {"image_rows_not_renormalised", rows(3, 0, 0, 0, 1, 0, 0, 0, 1), {4, 1, 1}, {2, 1, 1},
     rows(1.5, 0, 0, 0, 1, 0, 0, 0, 1)},
    {"value_equal_to_tol_is_not_below", rows(2, 0, 0, 0, 3, 0, 0, 0, 4), {1e-5, 1e-5, 1e-5}, {s5, s5, s5},
     rows(2 / s5, 0, 0, 0, 3 / s5, 0, 0, 0, 4 / s5)},
    {"short_first_row_still_normalised", rows(2e-5, 0, 0, 0, 0, 0, 0, 0, 0), {1, 0, 0}, {1, 0, 0},
     rows(2e-5, 0, 0, 0, -1 / r2, 1 / r2, 0, -1 / r2, -1 / r2)},
    {"third_from_cross_product", rows(2, 0, 0, 0, 1, 0, 0, 0, 0), {4, 1, 3e-6}, {2, 1, 3e-6},
     rows(1, 0, 0, 0, 1, 0, 0, 0, 1)},
    {"negative_values_are_below", rows(1, 0, 0, 0, 1, 0, 0, 0, 1), {1, -1, -1}, {1, -1, -1},
     rows(1, 0, 0, 0, -1 / r2, 1 / r2, 0, -1 / r2, -1 / r2)},
};

class Umxves : public ::testing::TestWithParam<UmxvesCase> {};

TEST_P(Umxves, GivesTheDefinedRowsAndRoots) {
    const UmxvesCase& c = GetParam();
    Vec3 mu = c.mu_in;
    Mat3 U;
    U.fill(-7.0);
    maxtrace::umxves(c.A, mu, identity(), U, 1e-5);
    // Relative: the rows that are not renormalised reach 4 / sqrt(1e-5).
    EXPECT_TRUE(matrices_near(U, c.U, 1e-15));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mu[k], c.mu_out[k]) << "mu " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, Umxves, ::testing::ValuesIn(umxves_cases), CaseName());

// The auxiliary vector puts its 0 where |u1| is largest (lowest index on
// ties); row 2 is (u1 x h)/|u1 x h| and row 3 the normalised u1 x u2.
struct AuxCase {
    const char* name;
    Vec3 u1;
    Vec3 row2;
};

void PrintTo(const AuxCase& c, std::ostream* os) { *os << c.name; }

const AuxCase aux_cases[] = {
    {"aab", {0.6, 0.6, 0.2}, {0.4 / r088, -0.6 / r088, 0.6 / r088}},
    {"baa", {0.2, 0.6, 0.6}, {0.6 / r088, 0.4 / r088, -0.6 / r088}},
    {"aba", {0.6, 0.2, 0.6}, {-0.4 / r088, -0.6 / r088, 0.6 / r088}},
    {"a_minus_a_b", {0.6, -0.6, 0.2}, {-0.8 / std::sqrt(1.36), -0.6 / std::sqrt(1.36), 0.6 / std::sqrt(1.36)}},
    {"equal_magnitudes", {0.5, 0.5, 0.5}, {0, -1 / r2, 1 / r2}},
    {"third_largest", {0, 0, 0.7}, {-1 / r2, 1 / r2, 0}},
};

class UmxvesAuxiliary : public ::testing::TestWithParam<AuxCase> {};

TEST_P(UmxvesAuxiliary, CompletesFromTheFirstRow) {
    const AuxCase& c = GetParam();
    const Mat3 A = first_column(c.u1[0], c.u1[1], c.u1[2]);
    Vec3 mu{1, 0, 0};
    Mat3 U;
    maxtrace::umxves(A, mu, identity(), U, 1e-5);
    const Eigen::Matrix3d u = to_eigen(U);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(u(0, i), c.u1[i]);
        EXPECT_NEAR(u(1, i), c.row2[i], 4e-16);
    }
    const Eigen::Vector3d expected3 = u.row(0).transpose().cross(u.row(1).transpose()).normalized();
    EXPECT_LT((u.row(2).transpose() - expected3).cwiseAbs().maxCoeff(), 4e-16);
}

INSTANTIATE_TEST_SUITE_P(Cases, UmxvesAuxiliary, ::testing::ValuesIn(aux_cases), CaseName());

TEST(Umxves, NaNFirstValueIsNotBelow) {
    Vec3 mu{qnan, 1, 1};
    Mat3 U;
    maxtrace::umxves(identity(), mu, identity(), U, 1e-5);
    EXPECT_TRUE(std::isnan(mu[0]));
    EXPECT_TRUE(std::isnan(U[0]) && std::isnan(U[3]) && std::isnan(U[6]));
    EXPECT_EQ(U[1], 0.0);
    EXPECT_EQ(U[4], 1.0);
    EXPECT_EQ(U[8], 1.0);
}

struct StopCase {
    const char* name;
    Mat3 A;
    Vec3 mu;
    int code;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

const StopCase stop_cases[] = {
    // A v1 = 0: u1 x h vanishes.
    {"zero_image_stops_100", rows(0, 0, 0, 0, 0, 0, 0, 0, 0), {1, 0, 0}, 100},
    // Row 2 can be normalised (|u1 x h| = 8e-6 sqrt 2) but u1 x u2 is too short.
    {"tiny_image_stops_110", rows(8e-6, 0, 0, 0, 0, 0, 0, 0, 0), {1, 0, 0}, 110},
    // Rows 1 and 2 both (1, 0, 0).
    {"parallel_images_stop_110", rows(1, 1, 0, 0, 0, 0, 0, 0, 0), {1, 1, 0}, 110},
};

class UmxvesStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(UmxvesStop, ThrowsTheStopCode) {
    const StopCase& c = GetParam();
    Vec3 mu = c.mu;
    Mat3 U;
    try {
        maxtrace::umxves(c.A, mu, identity(), U, 1e-5);
        FAIL() << "no stop";
    } catch (const maxtrace::stop_error& e) {
        EXPECT_EQ(e.code(), c.code);
        EXPECT_NE(std::string(e.what()).find(std::to_string(c.code)), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UmxvesStop, ::testing::ValuesIn(stop_cases), CaseName());

}  // namespace
