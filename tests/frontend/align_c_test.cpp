// maxtrace_align, the C interface: the C++ routine's results, MAXTRACE_OK,
// and MAXTRACE_ERROR_ARGUMENT with nothing written for every argument error.
#include "maxtrace/align.h"
#include "maxtrace/align.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/compare.hpp"
#include "tests/support/matrices.hpp"

namespace {

using maxtrace_support::inf;
using maxtrace_support::qnan;

// Checks a C function that fits one set of points onto another by a rotation and a shift. The
// tests share P and Q, four points each stored as x, y, z triples, and pass their own weights, bad
// coordinates or bad arguments. They compare the outputs with the C++ result, with NaN, or with
// values put there beforehand.
const std::vector<double> P = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
// P turned a quarter about the third axis, moved by (1, 2, 3), slightly noisy.
const std::vector<double> Q = {1, 2, 3, 1, 3, 3, 0, 2, 3.01, 1, 2, 4};

TEST(CAlignment, givesTheResultsOfTheCppRoutine) {
    const std::vector<double> w = {1, 2, 0.5, 1};
    // Null weights and explicit ones are both run; the C call takes the weights before the count,
    // the C++ call after it.
    for (const double* weights : {static_cast<const double*>(nullptr), w.data()}) {
        double R[9], t[3], rmsd;
        // A failure must end the test here, since R, t and rmsd are uninitialised until the call
        // succeeds.
        ASSERT_EQ(maxtrace_align(P.data(), Q.data(), weights, 4, R, t, &rmsd), MAXTRACE_OK);
        const maxtrace::Alignment a = maxtrace::align(P.data(), Q.data(), 4, weights);
        EXPECT_EQ(std::memcmp(R, a.R.data(), sizeof R), 0);
        EXPECT_EQ(std::memcmp(t, a.t.data(), sizeof t), 0);
        EXPECT_EQ(rmsd, a.rmsd);
        // The quarter turn the points were turned by, to the accuracy the
        // noise allows.
        maxtrace::Mat3 got;
        std::memcpy(got.data(), R, sizeof R);
        // The first axis goes to the second and the second to minus the first: P's point (1, 0, 0)
        // becomes (0, 1, 0), plus the shift (1, 3, 3), as in Q.
        EXPECT_TRUE(maxtrace_support::matrices_near(got, maxtrace_support::rows(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-2));
    }
}

TEST(CAlignment, nonFiniteCoordinatesGiveNaNWithOk) {
    std::vector<double> bad = P;
    // Index 5 is the third coordinate of the second point. Bad coordinates are data, not an
    // argument error, unlike the bad weights below.
    bad[5] = qnan;
    double R[9], t[3], rmsd;
    ASSERT_EQ(maxtrace_align(bad.data(), Q.data(), nullptr, 4, R, t, &rmsd), MAXTRACE_OK);
    for (double r : R) EXPECT_TRUE(std::isnan(r));
    for (double x : t) EXPECT_TRUE(std::isnan(x));
    EXPECT_TRUE(std::isnan(rmsd));
}

// Each argument error returns MAXTRACE_ERROR_ARGUMENT and leaves every output
// as it was.
TEST(CAlignment, argumentErrorsReturnMinusOneAndWriteNothing) {
    // The negative set still sums to 2, so a check of the sum alone would accept it; the zeros
    // pass a sign check and fail only as a sum.
    const std::vector<double> negative = {1, -1, 1, 1}, with_nan = {1, qnan, 1, 1}, with_inf = {1, 1, inf, 1},
                              zeros = {0, 0, 0, 0};
    double R[9], t[3], rmsd;
    struct Case {
        const char* name;
        const double* P;
        const double* Q;
        const double* w;
        std::size_t n;
        double* R;
        double* t;
        double* rmsd;
    };
    // Each row spoils one argument and keeps the rest valid, so a rejection can only come from
    // that one.
    const Case cases[] = {
        {"P null", nullptr, Q.data(), nullptr, 4, R, t, &rmsd},
        {"Q null", P.data(), nullptr, nullptr, 4, R, t, &rmsd},
        {"R null", P.data(), Q.data(), nullptr, 4, nullptr, t, &rmsd},
        {"t null", P.data(), Q.data(), nullptr, 4, R, nullptr, &rmsd},
        {"rmsd null", P.data(), Q.data(), nullptr, 4, R, t, nullptr},
        {"no points", P.data(), Q.data(), nullptr, 0, R, t, &rmsd},
        {"a count no array can hold", P.data(), Q.data(), nullptr, static_cast<std::size_t>(-4), R, t, &rmsd},
        {"negative weight", P.data(), Q.data(), negative.data(), 4, R, t, &rmsd},
        {"NaN weight", P.data(), Q.data(), with_nan.data(), 4, R, t, &rmsd},
        {"infinite weight", P.data(), Q.data(), with_inf.data(), 4, R, t, &rmsd},
        {"all weights zero", P.data(), Q.data(), zeros.data(), 4, R, t, &rmsd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled for every case, so a write made in one is not reported again in the next.
        std::fill(R, R + 9, 7.0);
        std::fill(t, t + 3, 7.0);
        rmsd = 7.0;
        EXPECT_EQ(maxtrace_align(c.P, c.Q, c.w, c.n, c.R, c.t, c.rmsd), MAXTRACE_ERROR_ARGUMENT);
        for (double r : R) EXPECT_EQ(r, 7.0);
        for (double x : t) EXPECT_EQ(x, 7.0);
        EXPECT_EQ(rmsd, 7.0);
    }
}

}  // namespace
