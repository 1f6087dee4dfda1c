// The public entry points only read A: many threads may solve one shared,
// read-only matrix, an argument may alias another, and the caller's
// floating-point mode does not leak into the results.
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cstring>
#include <thread>
#include <vector>

#include "maxtrace/batch.hpp"
#include "maxtrace/maxtrace.hpp"
#include "tests/support/matrices.hpp"
#include "tests/support/random.hpp"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using namespace maxtrace_support;

// One matrix per path: symmetric finish, Newton then the half-turn finish,
// Newton failure then the singular-value path, and a matrix that is scaled.
const Mat3 shared_cases[] = {
    rows(2, 0.5, 0.1, 0.5, -1, 0.3, 0.1, 0.3, -1.5),
    dense_newton_case(),
    rows(1, 0.1, 0, 0, -1, 0, 0, 0, 1),
    rows(1e-7, 3e-7, 0, -2e-7, 1e-7, 0, 0, 0, 4e-7),
};

constexpr int thread_count = 12;
constexpr int calls_per_thread = 2000;

TEST(SharedInput, ManyThreadsSolvingOneConstMatrixAgreeWithASingleThread) {
    for (const Mat3& input : shared_cases) {
        const Mat3 A = input;  // const: solve() only reads it
        const maxtrace::Result expected = maxtrace::solve(A, 0, 50);
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t) {
            threads.emplace_back([&] {
                for (int k = 0; k < calls_per_thread; ++k) {
                    const maxtrace::Result r = maxtrace::solve(A, 0, 50);
                    if (!bit_equal(r.R, expected.R) || r.info != expected.info) ++mismatches;
                }
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(mismatches.load(), 0);
        EXPECT_TRUE(bit_equal(A, input));
    }
}

TEST(SharedInput, ManyThreadsRunningBatchesOnOneInputAgree) {
    Random g = test_random(30);
    std::vector<double> A(9 * 500);
    for (double& a : A) a = 2.0 * g.uniform();
    const std::vector<double> input = A;
    std::vector<double> R_expected(A.size());
    std::vector<int> info_expected(500);
    maxtrace::maxtrace_batch(A.data(), R_expected.data(), info_expected.data(), 500, 0, 50, 1);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<double> R(A.size());
            std::vector<int> info(500);
            maxtrace::maxtrace_batch(A.data(), R.data(), info.data(), 500, 0, 50, 1 + t % 3);
            if (std::memcmp(R.data(), R_expected.data(), R.size() * sizeof(double)) != 0 || info != info_expected)
                ++mismatches;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(std::memcmp(A.data(), input.data(), A.size() * sizeof(double)), 0);
}

TEST(SharedInput, SolveGivesTheBitsOfMaxtrace) {
    for (const Mat3& input : shared_cases) {
        for (int method : {0, 1}) {
            Mat3 A = input, R;
            int info = 99;
            maxtrace::maxtrace(A, R, method, 50, info);
            const maxtrace::Result r = maxtrace::solve(input, method, 50);
            EXPECT_TRUE(bit_equal(r.R, R));
            EXPECT_EQ(r.info, info);
            EXPECT_TRUE(bit_equal(A, input));
        }
    }
}

// info is written only after method and maxit have been read, so passing one
// variable for several arguments behaves as passing copies.
TEST(AliasedArguments, BehaveAsUnaliasedCopies) {
    const Mat3 input = shared_cases[1];
    for (int value : {1, 0, 2, 50}) {
        Mat3 A = input, R_alias, R_plain;
        int m = value;
        maxtrace::maxtrace(A, R_alias, m, 50, m);  // method and info alias
        int info_plain;
        maxtrace::maxtrace(A, R_plain, value, 50, info_plain);
        EXPECT_TRUE(bit_equal(R_alias, R_plain)) << "method = info = " << value;
        EXPECT_EQ(m, info_plain);

        int k = value;
        maxtrace::maxtrace(A, R_alias, 0, k, k);  // maxit and info alias
        maxtrace::maxtrace(A, R_plain, 0, value, info_plain);
        EXPECT_TRUE(bit_equal(R_alias, R_plain)) << "maxit = info = " << value;
        EXPECT_EQ(k, info_plain);
    }
}

#if defined(__x86_64__)
// A program linked with -ffast-math runs with flush-to-zero and
// denormals-are-zero; another may have changed the rounding. The library
// computes in the default mode regardless and gives the caller's mode back.
TEST(FloatingPointMode, CallersModeChangesNoBitAndIsRestored) {
    const Mat3 subnormal = rows(0x1p-1070, 0x1p-1072, 0, -0x1p-1072, 0x1p-1071, 0, 0, 0, 0x1p-1073);
    const Mat3 cases[] = {subnormal, shared_cases[1], shared_cases[3]};
    const unsigned int modes[] = {(1u << 15) | (1u << 6), 1u << 13, 3u << 13};
    for (const Mat3& A : cases) {
        const maxtrace::Result expected = maxtrace::solve(A, 0, 50);
        const Mat3 expected_rotation = maxtrace::optimal_rotation(A);
        for (unsigned int mode : modes) {
            const unsigned int saved = _mm_getcsr();
            _mm_setcsr(saved | mode);
            const maxtrace::Result r = maxtrace::solve(A, 0, 50);
            const Mat3 rotation = maxtrace::optimal_rotation(A);
            const unsigned int after = _mm_getcsr();
            _mm_setcsr(saved);
            EXPECT_TRUE(bit_equal(r.R, expected.R)) << "mode bits " << mode;
            EXPECT_EQ(r.info, expected.info);
            EXPECT_TRUE(bit_equal(rotation, expected_rotation)) << "mode bits " << mode;
            EXPECT_EQ(after & 0xffc0u, (saved | mode) & 0xffc0u) << "the caller's mode was not restored";
        }
    }
}
#endif

}  // namespace
