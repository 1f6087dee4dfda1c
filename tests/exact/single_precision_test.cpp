// The exact route in single precision, optimal_rotation(Mat3f) and its
// batches, against the long double SVD of tests/support/checks.hpp at every
// float scale, from the smallest subnormal 2^-149 to near the largest float:
// max|R^T R - I| <= 1e-6, |det R - 1| <= 1e-6, trace shortfall
// <= 2e-6 ||A||_F, |R - R*|_max <= 2e-6 (1 + kappa); non-finite input gives
// NaN, zero the identity; the batch (C++ and C, any thread count) gives the
// single call's bits.
#include "maxtrace/batch.hpp"

#include "frontend/thread_pool.hpp"
#include "maxtrace/maxtrace.h"
#include "maxtrace/maxtrace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/checks.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/families.hpp"
#include "tests/support/random.hpp"

namespace exact_test {
namespace {

using maxtrace::Mat3;
using maxtrace::Mat3f;
using maxtrace_support::exact_route_families;
using maxtrace_support::FamilyInfo;

constexpr double orthogonality_bound = 1e-6;
constexpr double determinant_bound = 1e-6;
constexpr double shortfall_bound = 2e-6;  ///< relative to ||A||_F
constexpr double distance_bound = 2e-6;   ///< relative to 1 + kappa

/// Scales of the largest |entry|, across the float range: subnormal (where
/// the entries keep a few bits or none), the bottom of the normal range,
/// ordinary and large ones up to near FLT_MAX.
const double float_scales[] = {0x1p-149, 0x1p-140, 0x1p-130, 0x1p-126, 1e-30, 1e-10, 1e-3, 1.0,
                               7.99,     1e10,     1e30,     3e38};

Mat3f to_float(const Mat3& a) {
    Mat3f f;
    for (int k = 0; k < 9; ++k) f[k] = static_cast<float>(a[k]);
    return f;
}

Mat3 to_double(const Mat3f& f) {
    Mat3 a;
    for (int k = 0; k < 9; ++k) a[k] = f[k];
    return a;
}

std::string violations(const Mat3& A, const Mat3& R) {
    const maxtrace_support::RotationErrors e = maxtrace_support::rotation_errors(A, R);
    std::ostringstream out;
    out.precision(3);
    if (!(e.orthogonality <= orthogonality_bound)) out << " |R^T R - I| = " << e.orthogonality;
    if (!(e.determinant <= determinant_bound)) out << " |det R - 1| = " << e.determinant;
    if (!(std::fabs(e.shortfall) <= shortfall_bound)) out << " trace shortfall / |A|_F = " << e.shortfall;
    if (!(e.relative_distance() <= distance_bound)) out << " |R - R*| = " << e.distance << " with kappa " << e.condition;
    return out.str();
}

bool all_zero(const Mat3f& a) {
    for (float x : a)
        if (x != 0.0f) return false;
    return true;
}

class SinglePrecision : public ::testing::TestWithParam<FamilyInfo> {};

// The family's matrices at each scale, rounded to float: the float matrix is
// the problem (widened exactly for the reference).
TEST_P(SinglePrecision, BoundsHoldAtEveryFloatScale) {
    const FamilyInfo family = GetParam();
    if (maxtrace_support::drawn_at_own_scale(family.family)) GTEST_SKIP() << "drawn below the float range";
    const std::uint64_t seed = maxtrace_support::test_seed();
    int reported = 0;
    for (std::size_t s = 0; s < sizeof float_scales / sizeof float_scales[0]; ++s) {
        maxtrace_support::Random random =
            maxtrace_support::cell_random(seed, maxtrace_support::family_index(family.family), 500 + static_cast<int>(s));
        for (int i = 0; i < 200; ++i) {
            const Mat3f A = to_float(maxtrace_support::draw_at(family.family, float_scales[s], random));
            const Mat3f R = maxtrace::optimal_rotation(A);
            if (all_zero(A)) {
                EXPECT_EQ(R, (Mat3f{1, 0, 0, 0, 1, 0, 0, 0, 1})) << "zero matrix";
                continue;
            }
            const std::string problem = violations(to_double(A), to_double(R));
            if (!problem.empty() && reported++ < 5) {
                ADD_FAILURE() << family.name << " at scale " << float_scales[s] << ", matrix " << i
                              << ", MAXTRACE_SEED=" << seed << ":" << problem << "\nA =\n"
                              << maxtrace_support::show(to_double(A));
            }
        }
    }
    EXPECT_EQ(reported, 0) << "matrices outside the bounds (the first five are shown)";
}

INSTANTIATE_TEST_SUITE_P(Families, SinglePrecision, ::testing::ValuesIn(exact_route_families()),
                         maxtrace_support::CaseName());

TEST(SinglePrecisionEdges, NonFiniteGivesNaNAndZeroTheIdentity) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {nan, inf, -inf}) {
        for (int k = 0; k < 9; ++k) {
            Mat3f A{1, 2, 3, 4, 5, 6, 7, 8, 10};
            A[k] = bad;
            const Mat3f R = maxtrace::optimal_rotation(A);
            for (float x : R) EXPECT_TRUE(std::isnan(x)) << "entry " << k << " = " << bad;
        }
    }
    EXPECT_EQ(maxtrace::optimal_rotation(Mat3f{}), (Mat3f{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    const Mat3f negative_zero{-0.0f, 0, 0, 0, -0.0f, 0, 0, 0, -0.0f};
    EXPECT_EQ(maxtrace::optimal_rotation(negative_zero), (Mat3f{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // The largest and the smallest floats in one matrix.
    const float big = std::numeric_limits<float>::max(), tiny = std::numeric_limits<float>::denorm_min();
    for (const Mat3f& A : {Mat3f{big, 0, 0, 0, -big, 0, 0, 0, big}, Mat3f{tiny, 0, 0, 0, tiny, 0, 0, 0, -tiny},
                           Mat3f{big, tiny, 0, -tiny, big, 0, 0, 0, 1}}) {
        EXPECT_EQ(violations(to_double(A), to_double(maxtrace::optimal_rotation(A))), "") << maxtrace_support::show(to_double(A));
    }
}

std::uint32_t bits_of(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Every family at every scale, zero and non-finite matrices among them; the
// batch on 1, 3 and the default threads, and the C interface, against single
// calls bit for bit, at a length that leaves partial vector blocks.
TEST(SinglePrecisionBatch, EqualsSingleCallsBitForBit) {
    const float specials[][9] = {{0, 0, 0, 0, 0, 0, 0, 0, 0},
                                 {1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 1},
                                 {std::numeric_limits<float>::denorm_min(), 0, 0, 0, 0, 0, 0, 0, 0}};
    std::vector<float> A;
    maxtrace_support::Random random = maxtrace_support::Random::stream(maxtrace_support::test_seed(), 77);
    std::size_t count = 0;
    for (const FamilyInfo& family : exact_route_families()) {
        for (double scale : float_scales) {
            for (int i = 0; i < 7; ++i, ++count) {
                const Mat3f a = count % 11 == 5 ? Mat3f{} : to_float(maxtrace_support::draw_at(family.family, scale, random));
                A.insert(A.end(), a.begin(), a.end());
                if (count % 13 == 0) A.insert(A.end(), specials[count % 3], specials[count % 3] + 9);
            }
        }
    }
    // Long enough for several threads, and not a multiple of any vector width.
    const std::vector<float> mixture = A;
    while (A.size() < 9 * 3 * maxtrace::detail::kMinExactMatricesPerThread) A.insert(A.end(), mixture.begin(), mixture.end());
    A.resize(9 * (A.size() / 9 - 3));
    const std::size_t n = A.size() / 9;
    std::vector<float> expected(9 * n);
    for (std::size_t i = 0; i < n; ++i) {
        Mat3f a;
        std::copy(A.begin() + 9 * i, A.begin() + 9 * i + 9, a.begin());
        const Mat3f r = maxtrace::optimal_rotation(a);
        std::copy(r.begin(), r.end(), expected.begin() + 9 * i);
    }
    auto same = [&](const std::vector<float>& actual, const char* what) {
        for (std::size_t k = 0; k < 9 * n; ++k) {
            if (bits_of(actual[k]) != bits_of(expected[k])) {
                ADD_FAILURE() << what << ": matrix " << k / 9 << ", entry " << k % 9 << ": " << actual[k] << " against "
                              << expected[k];
                return;
            }
        }
    };
    for (unsigned threads : {1u, 3u, 0u}) {
        std::vector<float> R(9 * n, -1.0f);
        maxtrace::optimal_rotation_batch(A.data(), R.data(), n, threads);
        same(R, ("C++ batch, threads " + std::to_string(threads)).c_str());
    }
    std::vector<float> R(9 * n, -1.0f);
    ASSERT_EQ(maxtrace_optimal_rotation_batch_f32(A.data(), R.data(), n, 2), MAXTRACE_OK);
    same(R, "C batch");
    for (std::size_t i = 0; i < n; i += 97) {
        float r[9];
        ASSERT_EQ(maxtrace_optimal_rotation_f32(A.data() + 9 * i, r), MAXTRACE_OK);
        for (int k = 0; k < 9; ++k) ASSERT_EQ(bits_of(r[k]), bits_of(expected[9 * i + k])) << "C single call, matrix " << i;
    }
    float r[9];
    EXPECT_EQ(maxtrace_optimal_rotation_f32(nullptr, r), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_batch_f32(nullptr, R.data(), 1, 0), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_batch_f32(nullptr, nullptr, 0, 0), MAXTRACE_OK);
}

}  // namespace
}  // namespace exact_test
