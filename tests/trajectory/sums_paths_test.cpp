// The pass over a frame gives the same bits in its portable, AVX2 and
// AVX-512 builds (each run only where the processor has it), for float and
// double frames, with and without weights, at every length of the last
// row and block; and its sums agree with long double sums.
#include "trajectory/sums.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "exact/optimal_rotation.hpp"
#include "tests/support/random.hpp"

namespace {

namespace ts = maxtrace::detail::trajectory_sums;

// Takes the portable sums as the yardstick: the other builds must match them byte for byte, and
// the long double sums then bound the portable ones, so a matching build meets the same bound.
template <class T>
void check_paths(std::size_t n, bool weighted, maxtrace_support::Random& g) {
    std::vector<T> P(3 * n);
    // The partner's planes and weights are m long with zeros past entry n, while P keeps exactly
    // 3n values.
    const std::size_t m = ts::padded(n);
    std::vector<double> q0(3 * n), planes(3 * m, 0.0), w(m, 0.0);
    for (T& x : P) x = static_cast<T>(100.0 + g.uniform());
    for (std::size_t k = 0; k < n; ++k) {
        w[k] = 1.0 + g.unit();
        // One draw fills both layouts: by rows in q0 for the long double loop, by planes for the
        // pass, with x, y, z of atom k at k, m + k, 2m + k.
        for (std::size_t i = 0; i < 3; ++i) planes[i * m + k] = q0[3 * k + i] = g.uniform();
    }
    const ts::Partner q{planes.data(), planes.data() + m, planes.data() + 2 * m, weighted ? w.data() : nullptr};
    const double origin[3] = {static_cast<double>(P[0]), static_cast<double>(P[1]), static_cast<double>(P[2])};
    ts::Sums portable;
    ts::frame_sums(maxtrace::detail::Target::portable, P.data(), origin, q, n, portable);
    using maxtrace::detail::Target;
    const Target best = maxtrace::detail::runnable_target(Target::automatic);
    for (Target path : {Target::avx2, Target::avx512}) {
        if (path == Target::avx512 && best != Target::avx512) continue;
        if (path == Target::avx2 && best == Target::portable) continue;
        ts::Sums s;
        ts::frame_sums(path, P.data(), origin, q, n, s);
        EXPECT_EQ(std::memcmp(&s, &portable, sizeof s), 0) << n << " " << weighted << " " << sizeof(T);
    }
    // Against long double sums.
    long double d[3] = {0, 0, 0}, dq[9] = {}, dd = 0, scale = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const long double wk = weighted ? w[k] : 1.0L;
        long double e[3];
        for (std::size_t i = 0; i < 3; ++i) e[i] = static_cast<long double>(P[3 * k + i]) - origin[i];
        for (std::size_t i = 0; i < 3; ++i) {
            d[i] += wk * e[i];
            dd += wk * e[i] * e[i];
            // Sums the sizes of the terms, because d and dq can cancel to near zero and would make
            // a poor yardstick for rounding.
            scale += wk * (std::fabs(e[i]) + e[i] * e[i]);
            for (std::size_t j = 0; j < 3; ++j) dq[i + 3 * j] += wk * e[i] * q0[3 * k + j];
        }
    }
    // With n = 1 the atom is its own origin, so scale is 0 and the + 1 leaves a tolerance of
    // 1e-14.
    const long double tolerance = 1e-14L * (scale + 1);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_LE(std::fabs(portable.d[i] - d[i]), tolerance) << n;
    for (std::size_t e = 0; e < 9; ++e) EXPECT_LE(std::fabs(portable.dq[e] - dq[e]), tolerance) << n;
    EXPECT_LE(std::fabs(portable.dd - dd), tolerance) << n;
}

TEST(TrajectorySums, EveryBuildGivesTheSameBits) {
    maxtrace_support::Random g = maxtrace_support::test_random(400);
    // Steps by 1 up to 140, then visits 177, 214, 251 and 288.
    for (std::size_t n = 1; n <= 300; n += (n < 140 ? 1 : 37)) {
        for (bool weighted : {false, true}) {
            check_paths<double>(n, weighted, g);
            check_paths<float>(n, weighted, g);
        }
    }
    check_paths<double>(100003, true, g);
    check_paths<float>(100003, false, g);
}

}  // namespace
