// Point-set alignment at every scale: clouds whose spread runs from the
// subnormals to 1e300, the two clouds at different scales, offsets from the
// origin up to 1e300, weights spread from 1e-300 to 1e300 or all subnormal.
//
// The reference is an independent Kabsch solution in long double (64-bit
// significand, exponents to +-16382, so that no product or sum of these
// clouds leaves its range): the centroids, H = sum_k w_k p'_k q'_k^T, its SVD
// by Eigen's JacobiSVD and R = V diag(1, 1, sign det(V U^T)) U^T. Measured:
//  - R against the maximiser: the shortfall of trace(R H) below trace(R_ref H)
//    for the long-double H, relative to the nuclear norm sum(sigma) of H (the
//    largest trace; where H is degenerate, any maximiser has no shortfall);
//  - t and rmsd for the library's own R, recomputed in long double from the
//    caller's numbers: the relative error beyond the rounding that no double
//    computation avoids (t = q_bar - R p_bar cannot be better than eps
//    times |p_bar| + |q_bar| and the clouds' spreads, nor a residual better
//    than eps times the spreads), and a subnormal's last place.
// Every problem is also solved through the C interface, the batch (on two
// threads) and both builds of the passes over the points (portable and
// AVX2), which must give the same bits.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "maxtrace/align.h"
#include "maxtrace/align.hpp"
#include "align/passes.hpp"
#include "tests/support/random.hpp"

namespace robust {
namespace {

using maxtrace::Alignment;
using maxtrace_support::Random;
using maxtrace_support::test_random;
using maxtrace_support::test_seed;

using Real = long double;
using Matrix3r = Eigen::Matrix<Real, 3, 3>;
using Vector3r = Eigen::Matrix<Real, 3, 1>;

constexpr double eps = std::numeric_limits<double>::epsilon();
constexpr double tiniest = std::numeric_limits<double>::denorm_min();
constexpr double smallest_normal = std::numeric_limits<double>::min();
constexpr double hugest = std::numeric_limits<double>::max();

struct Problem {
    std::vector<double> P, Q, w;  // w empty: equal weights
    std::size_t n() const { return P.size() / 3; }
    const double* weights() const { return w.empty() ? nullptr : w.data(); }
};

Vector3r point(const std::vector<double>& X, std::size_t k) {
    return Vector3r(X[3 * k], X[3 * k + 1], X[3 * k + 2]);
}

Real weight(const Problem& pr, std::size_t k) { return pr.w.empty() ? 1.0L : static_cast<Real>(pr.w[k]); }

/// The weighted centroids and H in long double. H comes from the pairwise
/// form H = (1/W) sum_{k<l} w_k w_l (p_k - p_l)(q_k - q_l)^T, equal to
/// sum_k w_k p'_k q'_k^T but without the centroid: where one weight
/// outweighs the others by far, the centroid lies almost on its point, and
/// that point's centred coordinates (p_k - p_bar) would be a cancelling
/// difference even in long double.
struct Centred {
    Vector3r p_bar, q_bar;
    Matrix3r H;  // H(i, j) = sum_k w_k p'_k(i) q'_k(j)
    Real total;
};

Centred centre(const Problem& pr) {
    Centred c;
    c.total = 0;
    c.p_bar.setZero();
    c.q_bar.setZero();
    for (std::size_t k = 0; k < pr.n(); ++k) {
        c.total += weight(pr, k);
        c.p_bar += weight(pr, k) * point(pr.P, k);
        c.q_bar += weight(pr, k) * point(pr.Q, k);
    }
    c.p_bar /= c.total;
    c.q_bar /= c.total;
    c.H.setZero();
    for (std::size_t k = 0; k < pr.n(); ++k) {
        for (std::size_t l = k + 1; l < pr.n(); ++l) {
            c.H += (weight(pr, k) * weight(pr, l)) * (point(pr.P, k) - point(pr.P, l)) *
                   (point(pr.Q, k) - point(pr.Q, l)).transpose();
        }
    }
    c.H /= c.total;
    return c;
}

Matrix3r kabsch_rotation(const Matrix3r& H) {
    Eigen::JacobiSVD<Matrix3r> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Matrix3r D = Matrix3r::Identity();
    D(2, 2) = (svd.matrixV() * svd.matrixU().transpose()).determinant() < 0 ? -1.0L : 1.0L;
    return svd.matrixV() * D * svd.matrixU().transpose();
}

Matrix3r as_real(const maxtrace::Mat3& R) {
    Matrix3r M;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) M(i, j) = R[static_cast<std::size_t>(i + 3 * j)];
    return M;
}

/// The largest errors seen, over all problems of a test.
struct Errors {
    double shortfall = 0;  ///< of trace(R H), relative to sum(sigma)
    double t = 0;          ///< relative, or relative to the rounding floor
    double rmsd = 0;       ///< the same
    double orthogonality = 0;
    double rmsd_relative = 0;  ///< plain |got - want| / want where want is normal and 1e3 times the floor, for the report
    void merge(const Errors& o) {
        rmsd_relative = std::max(rmsd_relative, o.rmsd_relative);
        shortfall = std::max(shortfall, o.shortfall);
        t = std::max(t, o.t);
        rmsd = std::max(rmsd, o.rmsd);
        orthogonality = std::max(orthogonality, o.orthogonality);
    }
};

/// The error of got beyond `floor` (the rounding the computation cannot
/// avoid, in absolute terms) relative to want: |got - want| <= floor +
/// error |want|. 0 when both are the same infinity.
double error_of(double got, Real want, Real floor) {
    if (std::isinf(got) && std::fabs(want) > static_cast<Real>(hugest) && (got > 0) == (want > 0)) return 0;
    const Real beyond = std::fabs(static_cast<Real>(got) - want) - floor - 4 * static_cast<Real>(tiniest);
    if (beyond <= 0) return 0;
    return static_cast<double>(beyond / std::max(std::fabs(want), static_cast<Real>(smallest_normal)));
}

/// Uniform in [-1, 1).
double g_uniform(Random& g) { return g.uniform(); }

/// Solves pr with align(), measures it against the long-double reference.
Errors measure(const Problem& pr, Alignment& got) {
    got = maxtrace::align(pr.P.data(), pr.Q.data(), pr.n(), pr.weights());
    const Centred c = centre(pr);
    const Matrix3r R = as_real(got.R);
    const Matrix3r R_ref = kabsch_rotation(c.H);

    Errors e;
    Eigen::JacobiSVD<Matrix3r> svd(c.H);
    const Real nuclear = svd.singularValues().sum();
    if (nuclear > 0) {
        e.shortfall = static_cast<double>(std::max<Real>(0, ((R_ref * c.H).trace() - (R * c.H).trace()) / nuclear));
    }
    e.orthogonality = static_cast<double>((R.transpose() * R - Matrix3r::Identity()).cwiseAbs().maxCoeff());

    // rmsd for the library's R, from the pairwise form of the weighted
    // variance of x_k = R p_k - q_k: sum_k w_k |x_k - x_bar|^2 =
    // (1/W) sum_{k<l} w_k w_l |x_k - x_l|^2. The library's centred
    // coordinates are rounded to about eps times the clouds' weighted spreads
    // (their rms distances from the centroids), and its residuals with them.
    Real squares = 0, spread_p = 0, spread_q = 0;
    for (std::size_t k = 0; k < pr.n(); ++k) {
        for (std::size_t l = k + 1; l < pr.n(); ++l) {
            const Vector3r dp = point(pr.P, k) - point(pr.P, l), dq = point(pr.Q, k) - point(pr.Q, l);
            const Real wkl = weight(pr, k) * weight(pr, l);
            squares += wkl * (R * dp - dq).squaredNorm();
            spread_p += wkl * dp.squaredNorm();
            spread_q += wkl * dq.squaredNorm();
        }
    }
    const Real rmsd_ref = std::sqrt(squares / c.total / c.total);
    const Real rmsd_floor = 8 * eps * (std::sqrt(spread_p / c.total / c.total) + std::sqrt(spread_q / c.total / c.total));
    e.rmsd = error_of(got.rmsd, rmsd_ref, rmsd_floor);
    if (rmsd_ref > 1e3 * rmsd_floor && rmsd_ref > 0x1p-1000L && std::isfinite(got.rmsd)) {
        e.rmsd_relative = static_cast<double>(std::fabs(static_cast<Real>(got.rmsd) - rmsd_ref) / rmsd_ref);
    }

    // t for the library's R; it cannot be better than the rounding of
    // q_bar - R p_bar, nor the centroids better than eps times the spreads
    // (their points are rounded to that).
    const Vector3r t_ref = c.q_bar - R * c.p_bar;
    const Real t_floor = 8 * eps *
                         (c.p_bar.cwiseAbs().maxCoeff() + c.q_bar.cwiseAbs().maxCoeff() +
                          std::sqrt(spread_p / c.total / c.total) + std::sqrt(spread_q / c.total / c.total));
    for (int i = 0; i < 3; ++i) e.t = std::max(e.t, error_of(got.t[i], t_ref(i), t_floor));
    return e;
}

/// The C interface and the batch (two threads, the problem twice) give
/// align()'s bits.
void expect_same_bits_elsewhere(const Problem& pr, const Alignment& got) {
    double R[9], t[3], rmsd;
    ASSERT_EQ(maxtrace_align(pr.P.data(), pr.Q.data(), pr.weights(), pr.n(), R, t, &rmsd), MAXTRACE_OK);
    EXPECT_EQ(std::memcmp(R, got.R.data(), sizeof R), 0);
    EXPECT_EQ(std::memcmp(t, got.t.data(), sizeof t), 0);
    EXPECT_EQ(std::memcmp(&rmsd, &got.rmsd, sizeof rmsd), 0);

    // The passes of every target the processor runs.
    using maxtrace::detail::Target;
    for (Target target : {Target::portable, Target::avx2, Target::avx512}) {
        if (maxtrace::detail::runnable_target(target) != target) continue;
        maxtrace::detail::align_one_on(pr.P.data(), pr.Q.data(), pr.weights(), pr.n(), R, t, &rmsd, target);
        const int code = static_cast<int>(target);
        EXPECT_EQ(std::memcmp(R, got.R.data(), sizeof R), 0) << "target " << code;
        EXPECT_EQ(std::memcmp(t, got.t.data(), sizeof t), 0) << "target " << code;
        EXPECT_EQ(std::memcmp(&rmsd, &got.rmsd, sizeof rmsd), 0) << "target " << code;
    }

    std::vector<double> P2 = pr.P, Q2 = pr.Q, w2 = pr.w;
    P2.insert(P2.end(), pr.P.begin(), pr.P.end());
    Q2.insert(Q2.end(), pr.Q.begin(), pr.Q.end());
    w2.insert(w2.end(), pr.w.begin(), pr.w.end());
    double Rb[18], tb[6], rmsdb[2];
    maxtrace::align_batch(P2.data(), Q2.data(), pr.w.empty() ? nullptr : w2.data(), pr.n(), 2, Rb, tb, rmsdb, 2);
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(std::memcmp(Rb + 9 * copy, got.R.data(), sizeof R), 0);
        EXPECT_EQ(std::memcmp(tb + 3 * copy, got.t.data(), sizeof t), 0);
        EXPECT_EQ(std::memcmp(rmsdb + copy, &got.rmsd, sizeof rmsd), 0);
    }
}

// ---------------------------------------------------------------------------
// The families.
// ---------------------------------------------------------------------------

enum class WeightKind { equal, uniform, spread_1e600, subnormal };

const char* name_of(WeightKind k) {
    switch (k) {
        case WeightKind::equal: return "equal";
        case WeightKind::uniform: return "uniform";
        case WeightKind::spread_1e600: return "spread_1e-300_1e300";
        case WeightKind::subnormal: return "subnormal";
    }
    return "";
}

/// n points: P = scale_p (u_k) + offset_p, Q = scale_q (R u_k + t + noise_k)
/// + offset_q with u_k uniform in [-1, 1)^3, noise 1e-3 (relative), and the
/// offsets' components in [offset, 1.5 offset].
Problem make_problem(Random& g, std::size_t n, double scale_p, double scale_q, double offset_p, double offset_q,
                     WeightKind weights) {
    const Eigen::Matrix3d R = Eigen::Quaterniond(g.uniform(), g.uniform(), g.uniform(), g.uniform())
                                  .normalized()
                                  .toRotationMatrix();
    Eigen::Vector3d t, op, oq;
    for (int i = 0; i < 3; ++i) {
        t(i) = g.uniform();
        op(i) = offset_p * (1.25 + 0.25 * g.uniform());
        oq(i) = offset_q * (1.25 + 0.25 * g.uniform());
    }
    Problem pr;
    for (std::size_t k = 0; k < n; ++k) {
        Eigen::Vector3d u, noise;
        for (int i = 0; i < 3; ++i) u(i) = g.uniform();
        for (int i = 0; i < 3; ++i) noise(i) = 1e-3 * g.uniform();
        const Eigen::Vector3d v = R * u + t + noise;
        for (int i = 0; i < 3; ++i) {
            pr.P.push_back(scale_p * u(i) + op(i));
            pr.Q.push_back(scale_q * v(i) + oq(i));
        }
        switch (weights) {
            case WeightKind::equal: break;
            case WeightKind::uniform: pr.w.push_back(1.0 + g.uniform()); break;
            case WeightKind::spread_1e600: pr.w.push_back(std::pow(10.0, 300.0 * g.uniform())); break;
            case WeightKind::subnormal: pr.w.push_back(tiniest * static_cast<double>(g.below(1000))); break;
        }
    }
    if (weights == WeightKind::subnormal) pr.w[0] = tiniest;  // not all zero
    return pr;
}

struct Scales {
    const char* name;
    double p, q;           ///< the clouds' spreads
    double offset_p, offset_q;
};

std::ostream& operator<<(std::ostream& out, const Scales& s) { return out << s.name; }

const Scales scale_table[] = {
    // One spread for both clouds, at the origin.
    {"subnormal", 0x1p-1060, 0x1p-1060, 0, 0},
    {"near_smallest_normal", 0x1p-1020, 0x1p-1020, 0, 0},
    {"1e-300", 1e-300, 1e-300, 0, 0},
    {"2^-600", 0x1p-600, 0x1p-600, 0, 0},
    {"1e-200", 1e-200, 1e-200, 0, 0},
    {"1e-170", 1e-170, 1e-170, 0, 0},
    {"1e-100", 1e-100, 1e-100, 0, 0},
    {"1", 1, 1, 0, 0},
    {"1e100", 1e100, 1e100, 0, 0},
    {"1e160", 1e160, 1e160, 0, 0},
    {"1e200", 1e200, 1e200, 0, 0},
    {"2^520", 0x1p520, 0x1p520, 0, 0},
    {"1e300", 1e300, 1e300, 0, 0},
    {"2^1020", 0x1p1020, 0x1p1020, 0, 0},
    // The two clouds at different scales.
    {"P_1e-200_Q_1e200", 1e-200, 1e200, 0, 0},
    {"P_1e200_Q_1e-200", 1e200, 1e-200, 0, 0},
    {"P_subnormal_Q_1e300", 0x1p-1060, 1e300, 0, 0},
    {"P_1_Q_1e-300", 1, 1e-300, 0, 0},
    {"P_1e-20_Q_1", 1e-20, 1, 0, 0},
    // Far from the origin.
    {"spread_1_offset_1e6", 1, 1, 1e6, 1e6},
    {"spread_1e-200_offset_1e-190", 1e-200, 1e-200, 1e-190, 1e-190},
    {"spread_1e290_offset_1e300", 1e290, 1e290, 1e300, 1e300},
    {"spread_1e200_offset_1e300_and_origin", 1e200, 1e200, 1e300, 0},
    {"spread_1_offset_1e9_and_minus_1e9", 1, 1, 1e9, -1e9},
};

class AlignmentAtEveryScale : public ::testing::TestWithParam<Scales> {};

Errors largest_over_run;

TEST_P(AlignmentAtEveryScale, matchesTheLongDoubleKabschForEveryWeighting) {
    const Scales s = GetParam();
    // Stream 700 + the row of the table.
    const auto row = std::find_if(std::begin(scale_table), std::end(scale_table),
                                  [&](const Scales& x) { return std::strcmp(x.name, s.name) == 0; });
    Random random = test_random(700 + static_cast<std::uint64_t>(row - std::begin(scale_table)));
    Errors largest;
    for (WeightKind weights : {WeightKind::equal, WeightKind::uniform, WeightKind::spread_1e600, WeightKind::subnormal}) {
        for (std::size_t n : {std::size_t{4}, std::size_t{20}, std::size_t{37}}) {
            for (int trial = 0; trial < 6; ++trial) {
                SCOPED_TRACE(std::string(name_of(weights)) + " weights, n = " + std::to_string(n) + ", trial " +
                             std::to_string(trial) + ", MAXTRACE_SEED=" + std::to_string(test_seed()));
                const Problem pr = make_problem(random, n, s.p, s.q, s.offset_p, s.offset_q, weights);
                Alignment got;
                const Errors e = measure(pr, got);
                EXPECT_LE(e.shortfall, 1e-13);
                EXPECT_LE(e.orthogonality, 1e-14);
                EXPECT_LE(e.t, 1e-12);
                EXPECT_LE(e.rmsd, 1e-12);
                largest.merge(e);
                expect_same_bits_elsewhere(pr, got);
            }
        }
    }
    largest_over_run.merge(largest);
    std::printf("alignment at scale %s: largest trace shortfall %.2g, t error %.2g, rmsd error %.2g (plain relative %.2g)\n",
                s.name, largest.shortfall, largest.t, largest.rmsd, largest.rmsd_relative);
}

INSTANTIATE_TEST_SUITE_P(Scales, AlignmentAtEveryScale, ::testing::ValuesIn(scale_table),
                         [](const ::testing::TestParamInfo<Scales>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', 'm');
                             std::replace(name.begin(), name.end(), '^', '_');
                             return name;
                         });

// ---------------------------------------------------------------------------
// Named cases.
// ---------------------------------------------------------------------------

/// The unit points and their quarter turn about z, times s: the answer is
/// the quarter turn, t = 0 and rmsd = 0, exactly, at every s.
Problem quarter_turn(double s) {
    Problem pr;
    pr.P = {s, 0, 0, 0, s, 0, 0, 0, s, 0, 0, 0};
    pr.Q = {0, s, 0, -s, 0, 0, 0, 0, s, 0, 0, 0};
    return pr;
}

TEST(AlignmentNamedCases, theQuarterTurnAtEveryScale) {
    const maxtrace::Mat3 turn{0, 1, 0, -1, 0, 0, 0, 0, 1};  // column-major [0 -1 0; 1 0 0; 0 0 1]
    for (double s : {tiniest, 0x1p-1060, smallest_normal, 1e-300, 0x1p-600, 1e-170, 1e-160, 1.0, 1e154, 0x1p520,
                     1e300, 0x1p1022, hugest / 2}) {
        SCOPED_TRACE("s = " + std::to_string(s));
        for (const std::vector<double>& w : {std::vector<double>{}, std::vector<double>(4, 1.0),
                                             std::vector<double>(4, 0x1p-1024),
                                             std::vector<double>{0x1p-1030, 0, 0x1p-1030, 0x1p-1030},
                                             std::vector<double>(4, tiniest), std::vector<double>(4, hugest)}) {
            Problem pr = quarter_turn(s);
            pr.w = w;
            const Alignment a = maxtrace::align(pr.P.data(), pr.Q.data(), 4, pr.weights());
            for (int e = 0; e < 9; ++e) EXPECT_NEAR(a.R[e], turn[e], 1e-15) << "R[" << e << "]";
            for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(a.t[i]), 4 * eps * s);
            EXPECT_LE(a.rmsd, 4 * eps * s);
            expect_same_bits_elsewhere(pr, a);
        }
    }
}

TEST(AlignmentNamedCases, weightsScaledByAPowerOfTwoGiveTheSameBitsDownToTheSubnormals) {
    Random random = test_random(690);
    for (int trial = 0; trial < 20; ++trial) {
        Problem pr = make_problem(random, 9, 1.0, 1.0, 0, 0, WeightKind::uniform);
        // In [1, 2) with 24 significant bits, so that even 2^-1040 times a
        // weight is exact.
        for (double& x : pr.w) x = static_cast<double>(static_cast<float>(1.0 + 0.5 * x));
        const Alignment unit = maxtrace::align(pr.P.data(), pr.Q.data(), pr.n(), pr.weights());
        for (double factor : {0x1p-1040, 0x1p-1000, 0x1p-600, 0x1p900}) {
            std::vector<double> w = pr.w;
            for (double& x : w) x *= factor;
            const Alignment scaled = maxtrace::align(pr.P.data(), pr.Q.data(), pr.n(), w.data());
            EXPECT_EQ(std::memcmp(scaled.R.data(), unit.R.data(), sizeof unit.R), 0) << "factor " << factor;
            EXPECT_EQ(std::memcmp(scaled.t.data(), unit.t.data(), sizeof unit.t), 0) << "factor " << factor;
            EXPECT_EQ(scaled.rmsd, unit.rmsd) << "factor " << factor;
        }
    }
}

// Weights at every ratio to the largest: one heavy point, whose weight
// holds the centroid on it, so that H comes from the light points alone, and
// light points at a ratio r to it, from 1 down to the smallest ratio of two
// doubles (2^-2098), across the points where a light weight's terms would
// fall below the normal range, with the clouds at the origin and far from
// it (1e11 times their spread). Each light weight counts as accurately as
// unit weights do: the long-double reference counts them all.
TEST(AlignmentNamedCases, everyWeightCountsAtEveryRatioToTheLargest) {
    Random random = test_random(710);
    Errors largest;
    for (double offset : {0.0, 1e6, 1e11}) {
        // The ratio m 2^k: powers of two at the edges where terms leave the
        // normal range, and about 1e-590 and 1e-600 (1e-290 and 1.3e-300
        // times 2^-997).
        const std::pair<double, int> ratios[] = {
            {1.0, 0},      {1.0, -500},   {1e-280, 0},  {1.0, -943},   {1.0, -944},  {1.0, -945},
            {1e-300, 0},   {1e-300, -332}, {1e-290, -997}, {1.3e-300, -997}, {1.0, -1887}, {1.0, -1888},
            {1.0, -1889},  {1.0, -2000},  {1.0, -2098}};
        for (const auto& [mantissa, exponent] : ratios) {
            for (double heavy : {1e300, hugest, 1.0, 0x1p-1000}) {
                // Rounded (or zero, then skipped) below the normal range; the
                // reference reads the weights as they are.
                const double light = std::ldexp(heavy * mantissa, exponent);
                if (!(light > 0)) continue;
                for (std::size_t n : {std::size_t{2}, std::size_t{7}}) {
                    SCOPED_TRACE("offset " + std::to_string(offset) + ", ratio " + std::to_string(mantissa) + " 2^" +
                                 std::to_string(exponent) + ", heavy 2^" + std::to_string(std::ilogb(heavy)) + ", n = " +
                                 std::to_string(n));
                    Problem pr = make_problem(random, n, 1.0, 1.0, offset, offset, WeightKind::uniform);
                    // The heavy point, then light ones at ratios r to r/2.
                    pr.w[0] = heavy;
                    for (std::size_t k = 1; k < n; ++k) pr.w[k] = light * (0.5 + 0.25 * (1.0 + random.uniform()));
                    Alignment got;
                    const Errors e = measure(pr, got);
                    EXPECT_LE(e.shortfall, 1e-13);
                    EXPECT_LE(e.orthogonality, 1e-14);
                    EXPECT_LE(e.t, 1e-12);
                    EXPECT_LE(e.rmsd, 1e-12);
                    largest.merge(e);
                    expect_same_bits_elsewhere(pr, got);
                }
            }
        }
    }
    std::printf("weights at every ratio: largest trace shortfall %.2g, t error %.2g, rmsd error %.2g\n",
                largest.shortfall, largest.t, largest.rmsd);
}

// The reproducer: two points, w = (1e300, 1.3e-300), a ratio of 1.3e-600, on
// a cloud 1e11 times its spread from the origin. The light point decides H.
TEST(AlignmentNamedCases, aWeightOf1e600TimesLessOnACloudFarFromTheOrigin) {
    Random random = test_random(711);
    for (int trial = 0; trial < 20; ++trial) {
        Problem pr = make_problem(random, 2, 1.0, 1.0, 1e11, 1e11, WeightKind::uniform);
        pr.w = {1e300, 1.3e-300};
        Alignment got;
        const Errors e = measure(pr, got);
        EXPECT_LE(e.shortfall, 1e-13) << "trial " << trial;
        EXPECT_LE(e.t, 1e-12) << "trial " << trial;
        EXPECT_LE(e.rmsd, 1e-12) << "trial " << trial;
        expect_same_bits_elsewhere(pr, got);
    }
}

// Found by the seed sweep: P collapsed to one point (a spread of 1e200 on an
// offset of 1e300 is below its last place), Q about the origin, and one
// weight 1e470 times the others. The rmsd, 1.8e-36, is the weighted spread
// of Q alone; its squared residuals, at P's scale and times the light
// weights, lie below the normal range.
TEST(AlignmentNamedCases, tinyResidualsTimesTinyWeightsAtTheLargerCloudsScale) {
    Problem pr;
    for (int k = 0; k < 4; ++k) pr.P.insert(pr.P.end(), {1.3463527408481943e+300, 1.3846756647063755e+300, 1.360271802464347e+300});
    pr.Q = {-9.3340178241971465e+199, 2.3863634383939733e+199,  -8.7403226035151815e+199,
            -9.8442485135717897e+199, -1.5605513132073293e+200, -2.6788519870357451e+199,
            -1.4596768151587567e+200, -1.5782084924157945e+200, -8.4995640692018049e+199,
            -7.9814374697787208e+199, -3.3019160421937032e+199, 6.2711016823332306e+199};
    pr.w = {2.55e-223, 8.83e-297, 2.87e+249, 6.24e-252};
    Alignment got;
    const Errors e = measure(pr, got);
    EXPECT_GT(got.rmsd, 1e-36);
    EXPECT_LE(e.rmsd, 1e-12);
    EXPECT_LE(e.t, 1e-12);
    expect_same_bits_elsewhere(pr, got);
}

// One cloud all zeros, the other far below 1: the answer is the other
// cloud's spread about its centroid, representable at every one of these
// scales (the smallest rmsd here is still some 2^20 times the least
// subnormal), and must come out as accurately as for unit clouds whichever
// cloud is the zero one.
TEST(AlignmentNamedCases, aZeroCloudBesideATinyOneLeavesTheTinyOnesScale) {
    Random random = test_random(692);
    for (double scale : {0x1p-1000, 0x1p-1011, 0x1p-1016, 0x1p-1022, 0x1p-1030, 0x1p-1040, 0x1p-1050}) {
        for (bool zero_first : {true, false}) {
            for (WeightKind weights : {WeightKind::equal, WeightKind::uniform}) {
                SCOPED_TRACE("scale " + std::to_string(std::ilogb(scale)) + (zero_first ? ", P" : ", Q") +
                             " all zeros, " + name_of(weights) + " weights");
                const Problem tiny = make_problem(random, 12, scale, scale, 0, 0, weights);
                Problem pr = tiny;
                std::vector<double>& zeros = zero_first ? pr.P : pr.Q;
                std::fill(zeros.begin(), zeros.end(), 0.0);
                Alignment got;
                const Errors e = measure(pr, got);
                EXPECT_GT(got.rmsd, 0.0);
                EXPECT_LE(e.rmsd, 1e-12);
                EXPECT_LE(e.t, 1e-12);
                expect_same_bits_elsewhere(pr, got);
            }
        }
    }
}

/// The corners of the cube [-a, a]^3 onto their mirror images in x: every
/// rotation that maximises trace(R H) leaves rmsd = 2a exactly.
Problem mirrored_cube(double a) {
    Problem pr;
    for (int corner = 0; corner < 8; ++corner) {
        const double x = corner & 1 ? a : -a, y = corner & 2 ? a : -a, z = corner & 4 ? a : -a;
        pr.P.insert(pr.P.end(), {x, y, z});
        pr.Q.insert(pr.Q.end(), {-x, y, z});
    }
    return pr;
}

TEST(AlignmentNamedCases, rmsdAndTAreInfiniteOnlyBeyondTheRange) {
    Alignment got;
    // rmsd = 2a: beyond the range for a = 0.75 DBL_MAX, within it for a quarter.
    const Errors beyond = measure(mirrored_cube(0.75 * hugest), got);
    EXPECT_EQ(got.rmsd, std::numeric_limits<double>::infinity());
    EXPECT_LE(beyond.shortfall, 1e-13);
    EXPECT_LE(beyond.rmsd, 1e-12);
    const Errors within = measure(mirrored_cube(0.25 * hugest), got);
    EXPECT_NEAR(got.rmsd, 0.5 * hugest, 1e-12 * hugest);
    EXPECT_LE(within.rmsd, 1e-12);

    // t = (-2b, 0, 0) with b = 1.5 2^1023: beyond the range in x only.
    Random random = test_random(691);
    const double b = 0x1.8p1023, s = 0x1p1020;
    Problem moved;
    for (int k = 0; k < 10; ++k) {
        const double u = g_uniform(random), v = g_uniform(random), w = g_uniform(random);
        moved.P.insert(moved.P.end(), {b + s * u, s * v, s * w});
        moved.Q.insert(moved.Q.end(), {-b + s * u, s * v, s * w});
    }
    const Errors e = measure(moved, got);
    EXPECT_EQ(got.t[0], -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isfinite(got.t[1]) && std::isfinite(got.t[2]));
    EXPECT_LE(e.t, 1e-12);
    EXPECT_LE(e.rmsd, 1e-12);
    EXPECT_LE(e.shortfall, 1e-13);
}

/// The figures the run measured, once at the end.
class LargestErrorReport : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("alignment at every scale, largest over the run: trace shortfall %.2g, t error %.2g, "
                    "rmsd error %.2g (plain relative %.2g), orthogonality %.2g\n",
                    largest_over_run.shortfall, largest_over_run.t, largest_over_run.rmsd,
                    largest_over_run.rmsd_relative, largest_over_run.orthogonality);
    }
};

const auto* const report = ::testing::AddGlobalTestEnvironment(new LargestErrorReport);

}  // namespace
}  // namespace robust
