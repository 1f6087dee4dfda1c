// The batch kernel against single calls, bit for bit: on the SIMD path (when
// the processor has AVX2) and on the portable path, over every family at
// every scale, mixed with zero, non-finite and extreme inputs and at every
// length modulo the vector width, in double and in single precision; and the
// threaded front ends on top.
#include "frontend/thread_pool.hpp"
#include "exact/optimal_rotation.hpp"
#include "exact/optimal_rotation_f32.hpp"
#include "simd/target.hpp"
#include "maxtrace/batch.hpp"
#include "maxtrace/maxtrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "tests/support/families.hpp"
#include "tests/support/matrices.hpp"
#include "tests/support/random.hpp"

namespace exact_test {
namespace {

using maxtrace_support::exact_route_families;
using maxtrace_support::FamilyInfo;
using maxtrace_support::inf;
using maxtrace_support::qnan;
using maxtrace_support::wide_scales;

/// A seeded mixture: every family at every scale, with special matrices
/// sprinkled in, so that vector blocks hold lanes of every kind at once.
std::vector<double> mixed_inputs(std::uint64_t seed) {
    const double specials[][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 0, qnan, 0, 0, 0, 1},
        {1, 2, 3, 4, inf, 6, 7, 8, 9},
        {std::numeric_limits<double>::max(), 1, 0, 0, 1, 0, 0, 0, -std::numeric_limits<double>::max()},
        {std::numeric_limits<double>::denorm_min(), 0, 0, 0, 0, 0, 0, 0, 0},
        {0x1p-1040, 0x1p-1050, 0, 0, -0x1p-1030, 0, 0, 0, 0x1p-1035},
        {1, 2, 3, 2, 4, 6, 3, 6, 9},
        {-1, 0, 0, 0, -1, 0, 0, 0, -1},
    };
    std::vector<double> A;
    int special = 0;
    for (const FamilyInfo& family : exact_route_families()) {
        const int cells = maxtrace_support::drawn_at_own_scale(family.family) ? 1 : static_cast<int>(wide_scales().size());
        for (int s = 0; s < cells; ++s) {
            maxtrace_support::Random random =
                maxtrace_support::cell_random(seed, maxtrace_support::family_index(family.family), s);
            for (int i = 0; i < 37; ++i) {
                const maxtrace::Mat3 M = maxtrace_support::draw_at(family.family, wide_scales()[s].value, random);
                A.insert(A.end(), M.begin(), M.end());
                if (random.unit() < 0.05) {
                    A.insert(A.end(), specials[special], specials[special] + 9);
                    special = (special + 1) % 8;
                }
            }
        }
    }
    return A;
}

std::vector<double> single_calls(const std::vector<double>& A) {
    std::vector<double> R(A.size());
    for (std::size_t i = 0; i < A.size() / 9; ++i) {
        maxtrace::Mat3 a;
        std::copy(A.begin() + 9 * i, A.begin() + 9 * i + 9, a.begin());
        const maxtrace::Mat3 r = maxtrace::optimal_rotation(a);
        std::copy(r.begin(), r.end(), R.begin() + 9 * i);
    }
    return R;
}

/// The index of the first matrix whose results differ in any bit, or -1.
long first_difference(const std::vector<double>& X, const std::vector<double>& Y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(X.data() + 9 * i, Y.data() + 9 * i, 9 * sizeof(double)) != 0) return static_cast<long>(i);
    return -1;
}

using maxtrace::detail::Target;

const char* path_name(Target path) {
    switch (path) {
        case Target::automatic: return "simd";
        case Target::portable: return "portable";
        case Target::avx2: return "avx2";
        case Target::avx512: return "avx512";
    }
    return "unknown";
}

class BatchBits : public ::testing::TestWithParam<Target> {};

TEST_P(BatchBits, RangeEqualsSingleCallsAtEveryLength) {
    const Target path = GetParam();
    if (path == Target::automatic && !maxtrace::detail::vector_target_in_use())
        std::printf("no vector lanes here (or MAXTRACE_SIMD=off): the SIMD path runs the portable code\n");
    if ((path == Target::avx2 || path == Target::avx512) && maxtrace::detail::runnable_target(path) != path)
        GTEST_SKIP() << "this processor has no " << path_name(path);
    const std::uint64_t seed = maxtrace_support::test_seed();
    const std::vector<double> A = mixed_inputs(seed);
    const std::vector<double> expected = single_calls(A);
    const std::size_t n = A.size() / 9;
    std::vector<double> R(A.size() + 9);
    R.back() = -7.0;  // a guard just past the results
    maxtrace::detail::optimal_rotation_range_on(A.data(), R.data(), n, path);
    EXPECT_EQ(first_difference(R, expected, n), -1) << "MAXTRACE_SEED=" << seed;
    EXPECT_EQ(R.back(), -7.0);
    // Every start and length modulo the width, so that the tails and every
    // lane position of every matrix are exercised.
    for (std::size_t start = 0; start < 4; ++start) {
        for (std::size_t length : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 23, 24, 25, 61}) {
            std::vector<double> slice(9 * length + 9, -7.0);
            maxtrace::detail::optimal_rotation_range_on(A.data() + 9 * start, slice.data(), length, path);
            const std::vector<double> want(expected.begin() + 9 * start, expected.begin() + 9 * (start + length));
            EXPECT_EQ(first_difference(slice, want, length), -1) << "start " << start << ", length " << length;
            EXPECT_EQ(slice[9 * length], -7.0);
        }
    }
}

/// The mixture in single precision: every family at the scales float holds
/// (the subnormal floats, the edges of the float lanes' scaling range at
/// 2^-126 and 2^126, up to near the largest float), with zero, non-finite and
/// extreme float matrices sprinkled in.
std::vector<float> mixed_float_inputs(std::uint64_t seed) {
    const float big = std::numeric_limits<float>::max(), tiny = std::numeric_limits<float>::denorm_min();
    const float fnan = std::numeric_limits<float>::quiet_NaN(), finf = std::numeric_limits<float>::infinity();
    const float specials[][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 0, fnan, 0, 0, 0, 1},
        {1, 2, 3, 4, -finf, 6, 7, 8, 9},
        {big, 1, 0, 0, 1, 0, 0, 0, -big},
        {tiny, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x1p-126f, 0x1p-127f, 0, 0, -0x1p-126f, 0, 0, 0, 0x1p-130f},
        {0x1.fffffep125f, 1, 0, 0, 0x1p125f, 0, 0, 0, -0x1p124f},
        {0x1p126f, 1, 0, 0, 0x1p125f, 0, 0, 0, -0x1p124f},
        {1, 2, 3, 2, 4, 6, 3, 6, 9},
        {-1, 0, 0, 0, -1, 0, 0, 0, -1},
    };
    const double scales[] = {0x1p-149, 0x1p-135, 0x1p-126, 0x1p-100, 1e-3, 1.0, 3.0, 1e20, 0x1p126, 0x1p127, 3e38};
    std::vector<float> A;
    int special = 0;
    for (const FamilyInfo& family : exact_route_families()) {
        if (maxtrace_support::drawn_at_own_scale(family.family)) continue;
        for (int s = 0; s < static_cast<int>(sizeof scales / sizeof scales[0]); ++s) {
            maxtrace_support::Random random =
                maxtrace_support::cell_random(seed, maxtrace_support::family_index(family.family), 700 + s);
            for (int i = 0; i < 23; ++i) {
                const maxtrace::Mat3 M = maxtrace_support::draw_at(family.family, scales[s], random);
                for (double x : M) A.push_back(static_cast<float>(x));
                if (random.unit() < 0.05) {
                    A.insert(A.end(), specials[special], specials[special] + 9);
                    special = (special + 1) % 10;
                }
            }
        }
    }
    return A;
}

// The float route's range on each path against single float calls, at
// starts at the front and in the middle of the mixture and at lengths
// around the widths (8, 16) and their multiples
// in flight (16, 32).
TEST_P(BatchBits, FloatRangeEqualsSingleCallsAtEveryLength) {
    const Target path = GetParam();
    if ((path == Target::avx2 || path == Target::avx512) && maxtrace::detail::runnable_target(path) != path)
        GTEST_SKIP() << "this processor has no " << path_name(path);
    const std::uint64_t seed = maxtrace_support::test_seed();
    const std::vector<float> A = mixed_float_inputs(seed);
    const std::size_t n = A.size() / 9;
    std::vector<float> expected(A.size());
    for (std::size_t i = 0; i < n; ++i) {
        maxtrace::Mat3f a;
        std::copy(A.begin() + 9 * i, A.begin() + 9 * i + 9, a.begin());
        const maxtrace::Mat3f r = maxtrace::optimal_rotation(a);
        std::copy(r.begin(), r.end(), expected.begin() + 9 * i);
    }
    auto first_float_difference = [](const float* X, const float* Y, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (std::memcmp(X + 9 * i, Y + 9 * i, 9 * sizeof(float)) != 0) return static_cast<long>(i);
        return -1L;
    };
    std::vector<float> R(A.size() + 9, -7.0f);
    maxtrace::detail::optimal_rotation_range_f32_on(A.data(), R.data(), n, path);
    EXPECT_EQ(first_float_difference(R.data(), expected.data(), n), -1) << "MAXTRACE_SEED=" << seed;
    EXPECT_EQ(R.back(), -7.0f);
    // Starts at the front (the subnormal scales, all on the double route) and
    // in the middle (normal scales, where the float lanes are trusted), so
    // that the one-block and tail paths meet trusted lanes in every position.
    const std::size_t middle = n / 2;
    for (std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, middle, middle + 1,
                              middle + 2, middle + 3}) {
        for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 95}) {
            std::vector<float> slice(9 * length + 9, -7.0f);
            maxtrace::detail::optimal_rotation_range_f32_on(A.data() + 9 * start, slice.data(), length, path);
            EXPECT_EQ(first_float_difference(slice.data(), expected.data() + 9 * start, length), -1)
                << "start " << start << ", length " << length;
            EXPECT_EQ(slice[9 * length], -7.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, BatchBits,
                         ::testing::Values(Target::automatic, Target::portable, Target::avx2, Target::avx512),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(path_name(info.param)); });

// Target::automatic takes the widest lanes the processor has, or the path
// MAXTRACE_SIMD names (ctest runs this suite again under each value), or the
// widest below that one; never wider than the processor has.
TEST(SimdChoice, FollowsTheEnvironmentAndTheProcessor) {
    using maxtrace::detail::runnable_target;
    const Target widest = runnable_target(Target::avx512);
    EXPECT_TRUE(widest == Target::avx512 || widest == Target::avx2 || widest == Target::portable);
    EXPECT_EQ(runnable_target(Target::portable), Target::portable);
    const char* setting = std::getenv("MAXTRACE_SIMD");
    const std::string wanted = setting ? setting : "";
    Target expected = widest;
    if (wanted == "off") expected = Target::portable;
    if (wanted == "avx2") expected = runnable_target(Target::avx2);
    EXPECT_EQ(path_name(runnable_target(Target::automatic)), std::string(path_name(expected)))
        << "MAXTRACE_SIMD=" << wanted;
    EXPECT_EQ(maxtrace::detail::vector_target_in_use(), expected != Target::portable);
    // Every request is served by the entries of the target it runs on.
    for (Target requested : {Target::automatic, Target::portable, Target::avx2, Target::avx512}) {
        EXPECT_EQ(path_name(maxtrace::detail::target_entries(requested).target),
                  std::string(path_name(runnable_target(requested))))
            << "requested " << path_name(requested);
    }
}

TEST(BatchBits, ThreadedFrontEndsEqualSingleCalls) {
    // Long enough for several threads: the mixture repeated to three times
    // the smallest share a thread is given.
    const std::vector<double> mixture = mixed_inputs(maxtrace_support::test_seed());
    std::vector<double> A;
    while (A.size() < 9 * 3 * maxtrace::detail::kMinExactMatricesPerThread + 45) A.insert(A.end(), mixture.begin(), mixture.end());
    const std::vector<double> expected = single_calls(A);
    const std::size_t n = A.size() / 9;
    for (unsigned threads : {1u, 2u, 3u, 0u}) {
        std::vector<double> R(A.size());
        maxtrace::optimal_rotation_batch(A.data(), R.data(), n, threads);
        EXPECT_EQ(first_difference(R, expected, n), -1) << threads << " threads";
        std::vector<double> C(A.size());
        EXPECT_EQ(maxtrace_optimal_rotation_batch(A.data(), C.data(), n, threads), 0);
        EXPECT_EQ(first_difference(C, expected, n), -1) << threads << " threads, C interface";
    }
    double r[9];
    EXPECT_EQ(maxtrace_optimal_rotation(A.data(), r), 0);
    EXPECT_EQ(std::memcmp(r, expected.data(), sizeof r), 0);
}

}  // namespace
}  // namespace exact_test
