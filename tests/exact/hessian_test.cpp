// The second derivative of the maximiser, optimal_rotation_hvp(), against an
// independent reference: central differences of the gradient computed in
// quadruple precision from a quadruple-precision Jacobi SVD
// (derivative_reference.hpp), never our own formula. With
// s = |gR|_F |dA|_F / |A|_F^2, for every family of the exact route at every
// scale from 2^-1000 to 1e300, for named matrices with repeated singular
// values and det < 0, and for cotangents and directions far from A's scale:
//     |H - H*|_F <= 1e-12 (1 + kappa)^3 s   wherever kappa <= 1e6
// (plus the rounding of entries below the normal range, 2^-1074 apart),
// and everywhere (also where the maximiser is not unique) H finite and
// symmetric, sum dB o H(dA) = sum dA o H(dB). Besides: the reference
// gradient against the reference's own differences of R, NaN and zero
// inputs, the batch on every path (the portable one runs the portable
// kernel, so comparing it with the single calls checks their AVX2 build)
// and the C interface against single calls bit for bit.
//
// Seeded: MAXTRACE_SEED sets the seed; a failure prints the matrices.
#include "maxtrace/derivative.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "derivative_reference.hpp"
#include "exact/hessian.hpp"
#include "maxtrace/batch.hpp"
#include "maxtrace/maxtrace.h"
#include "tests/support/compare.hpp"
#include "tests/support/families.hpp"
#include "tests/support/matrices.hpp"
#include "tests/support/random.hpp"

namespace exact_test {
namespace {

using derivative_reference::Quad;
using maxtrace::Mat3;
using maxtrace_support::exact_route_families;
using maxtrace_support::FamilyInfo;
using maxtrace_support::inf;
using maxtrace_support::qnan;
using maxtrace_support::Random;
using maxtrace_support::rows;

constexpr double hessian_bound = 1e-12;
constexpr double largest_bounded_condition = 1e6;
constexpr int matrices_per_cell = 12;
constexpr double symmetry_bound = 4e-16;
constexpr double symmetry_at_a_tie = 1e-13;

Mat3 random_matrix(Random& random, double scale) { return maxtrace_support::random_dense(random, scale); }


std::string describe(const Mat3& A, const Mat3& gR, const Mat3& dA) {
    return "\nA =\n" + maxtrace_support::show(A) + "gR =\n" + maxtrace_support::show(gR) + "dA =\n" +
           maxtrace_support::show(dA);
}

/// |sum dB o H(dA) - sum dA o H(dB)| relative to |H(dA)| |dB| + |H(dB)| |dA|:
/// a few eps when H is symmetric, whatever its size.
double asymmetry(const Mat3& A, const Mat3& gR, const Mat3& dA, const Mat3& dB) {
    const Mat3 Ha = maxtrace::optimal_rotation_hvp(A, gR, dA), Hb = maxtrace::optimal_rotation_hvp(A, gR, dB);
    const Quad difference = derivative_reference::inner(dB, Ha) - derivative_reference::inner(dA, Hb);
    const Quad size = derivative_reference::norm(Ha) * derivative_reference::norm(dB) +
                      derivative_reference::norm(Hb) * derivative_reference::norm(dA);
    const Quad d = difference < 0 ? -difference : difference;
    return static_cast<double>(size > 0 ? d / size : d);
}

/// At a maximiser that is not unique: the largest eigenvalue of P over the
/// least one above 2^-50 times it, from the quadruple-precision SVD (1 when
/// only the largest is kept).
double kept_condition(const Mat3& A) {
    derivative_reference::QuadMat Aq;
    for (int k = 0; k < 9; ++k) Aq[k] = A[k];
    const derivative_reference::QuadMaximiser x = derivative_reference::maximiser(Aq);
    const Quad d = x.sign;
    const Quad eigenvalues[3] = {x.sigma[1] + d * x.sigma[2], x.sigma[0] + d * x.sigma[2], x.sigma[0] + x.sigma[1]};
    Quad least = eigenvalues[2];
    for (const Quad l : eigenvalues)
        if (l > static_cast<Quad>(0x1p-50) * eigenvalues[2] && l < least) least = l;
    return least > 0 ? static_cast<double>(eigenvalues[2] / least) : 1.0;
}

/// Every check of one (A, gR, dA), dB a second direction for the symmetry:
/// empty, or what is wrong.
std::string problem(const Mat3& A, const Mat3& gR, const Mat3& dA, const Mat3& dB) {
    std::ostringstream out;
    const Mat3 H = maxtrace::optimal_rotation_hvp(A, gR, dA);
    if (!maxtrace_support::all_finite(H)) {
        out << " H not finite;";
        return out.str() + describe(A, gR, dA);
    }
    // Symmetric to rounding: H's own error is about eps kappa relative. Where
    // the maximiser is not unique (kappa = inf) the pseudo-inverse keeps the
    // eigenvalues of P above 2^-50 of the largest, and the ratio of the
    // largest to the least of those kept takes kappa's place.
    const double kappa = maxtrace::optimal_rotation_condition(A);
    const double skew = asymmetry(A, gR, dA, dB);
    const double kept = std::isinf(kappa) ? kept_condition(A) : kappa;
    const double skew_bound = kept <= 1 ? symmetry_at_a_tie : symmetry_bound * (1 + kept);
    if (!(skew <= skew_bound)) out << " not symmetric (" << skew << ", kappa " << kappa << ");";
    const derivative_reference::HessianProduct ref = derivative_reference::hessian_product(A, gR, dA);
    if (ref.available && ref.kappa <= largest_bounded_condition) {
        // Entries below the normal range are rounded to multiples of 2^-1074.
        const Quad bound =
            static_cast<Quad>(hessian_bound * std::pow(1 + ref.kappa, 3)) * ref.scale + static_cast<Quad>(0x1p-1072);
        const Quad error = derivative_reference::distance(H, ref.H);
        if (!(error <= bound)) {
            out << " |H - H*| is " << static_cast<double>(error / bound) << " of the bound (kappa " << ref.kappa
                << ");";
        }
    }
    const std::string found = out.str();
    return found.empty() ? found : found + describe(A, gR, dA);
}

// --- The reference itself -----------------------------------------------------

TEST(Reference, QuadrupleGradientAgreesWithDifferencesOfTheRotation) {
    // sum gA* o dA = sum gR o dR*, dR* from differences of R alone.
    Random random = maxtrace_support::test_random(90);
    for (const FamilyInfo& family : exact_route_families()) {
        for (int i = 0; i < 4; ++i) {
            const Mat3 A = maxtrace_support::normalised(maxtrace_support::draw_at(family.family, 1.0, random));
            const Mat3 gR = random_matrix(random, 1.0), dA = random_matrix(random, 1.0);
            const derivative_reference::Tangent t = derivative_reference::tangent(A, dA);
            if (!t.available || t.kappa > largest_bounded_condition) continue;
            derivative_reference::QuadMat Aq, gRq;
            for (int k = 0; k < 9; ++k) {
                Aq[k] = A[k];
                gRq[k] = gR[k];
            }
            const derivative_reference::QuadMat gA = derivative_reference::gradient(Aq, gRq);
            const Quad lhs = derivative_reference::inner(dA, gA), rhs = derivative_reference::inner(gR, t.dR);
            const Quad scale = derivative_reference::norm(gR) * (t.dR_norm + t.dA_over_A);
            const Quad defect = lhs > rhs ? lhs - rhs : rhs - lhs;
            EXPECT_LE(static_cast<double>(defect / scale), 1e-20 * (1 + t.kappa) * (1 + t.kappa))
                << family.name << describe(A, gR, dA);
        }
    }
}

// --- Every family at every scale ----------------------------------------------

class Families : public ::testing::TestWithParam<FamilyInfo> {};

TEST_P(Families, HessianProductWithinBoundAndSymmetricAtEveryScale) {
    const FamilyInfo family = GetParam();
    maxtrace_support::expect_no_problem_in_any_cell(
        family, 5000, matrices_per_cell, [&family](Random& random, double scale) -> std::string {
            const Mat3 A = maxtrace_support::draw_at(family.family, scale, random);
            const double size = maxtrace_support::largest_entry(A);
            const Mat3 gR = random_matrix(random, size), dA = random_matrix(random, size);
            return problem(A, gR, dA, random_matrix(random, size));
        });
}

INSTANTIATE_TEST_SUITE_P(ExactRouteFamilies, Families, ::testing::ValuesIn(exact_route_families()),
                         maxtrace_support::CaseName());

// --- Named matrices --------------------------------------------------------------

struct Named {
    const char* name;
    Mat3 A;
    bool referenced;  ///< kappa <= 1e6: the bound applies
};

/// Q diag(l) Q^T for a fixed rotation Q.
Mat3 conjugated(double l1, double l2, double l3) {
    const double c = 0.6, s = 0.8;
    const Mat3 Q = rows(c, -s, 0, s * c, c * c, -s, s * s, s * c, c);
    Mat3 M;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            M[i + 3 * j] = Q[i] * l1 * Q[j] + Q[i + 3] * l2 * Q[j + 3] + Q[i + 6] * l3 * Q[j + 6];
    return M;
}

const std::vector<Named>& named_matrices() {
    static const std::vector<Named> cases = {
        {"identity", rows(1, 0, 0, 0, 1, 0, 0, 0, 1), true},
        {"identity_times_1e300", rows(1e300, 0, 0, 0, 1e300, 0, 0, 0, 1e300), true},
        {"identity_times_2m1000", rows(0x1p-1000, 0, 0, 0, 0x1p-1000, 0, 0, 0, 0x1p-1000), true},
        {"diag_2_1_1", rows(2, 0, 0, 0, 1, 0, 0, 0, 1), true},
        {"Q_diag_2_1_1_QT", conjugated(2, 1, 1), true},
        {"Q_diag_3_3_1_QT", conjugated(3, 3, 1), true},
        {"det_negative_diag_3_2_minus_1", rows(3, 0, 0, 0, 2, 0, 0, 0, -1), true},
        {"det_negative_Q_diag_4_2_minus_1_QT", conjugated(4, 2, -1), true},
        {"det_negative_three_equal", rows(-1, 0, 0, 0, -1, 0, 0, 0, -1.0000001), false},
        {"half_turn_about_x", rows(1, 0, 0, 0, -1, 0, 0, 0, -1), true},
        {"rotation_by_rows", rows(0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6), true},
        {"near_tie_det_negative_1em6", conjugated(1, 1, -(1 - 1e-6)), true},
        {"near_tie_det_negative_1em9", rows(1, 0, 0, 0, 1, 0, 0, 0, -(1 - 1e-9)), false},
        {"rank_two_small_s2", rows(1, 0, 0, 0, 1e-9, 0, 0, 0, 0), false},
        {"minus_identity", rows(-1, 0, 0, 0, -1, 0, 0, 0, -1), false},
        {"tie_diag_1_1_minus_1", rows(1, 0, 0, 0, 1, 0, 0, 0, -1), false},
        {"rank_one", rows(1, 0, 0, 0, 0, 0, 0, 0, 0), false},
        {"rank_one_dense", rows(1, 2, 3, 2, 4, 6, 3, 6, 9), false},
        {"largest_doubles", rows(1.7e308, -1.7e308, 0, 1.7e308, 1.7e308, 0, 0, 0, 1.7e308), true},
    };
    return cases;
}

class NamedMatrices : public ::testing::TestWithParam<Named> {};

TEST_P(NamedMatrices, FiniteSymmetricAndWithinBound) {
    const Named& c = GetParam();
    Random random = maxtrace_support::test_random(91);
    const double scale = maxtrace_support::largest_entry(c.A);
    const derivative_reference::HessianProduct probe =
        derivative_reference::hessian_product(c.A, maxtrace_support::identity(), maxtrace_support::identity());
    EXPECT_EQ(probe.available && probe.kappa <= largest_bounded_condition, c.referenced) << c.name;
    for (int i = 0; i < 30; ++i) {
        const Mat3 gR = random_matrix(random, scale), dA = random_matrix(random, scale);
        const std::string found = problem(c.A, gR, dA, random_matrix(random, scale));
        EXPECT_TRUE(found.empty()) << c.name << ", case " << i << ":" << found;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedMatrices, ::testing::ValuesIn(named_matrices()), maxtrace_support::CaseName());

TEST(Restricted, ZeroMatrixAndZeroOperandsGiveZero) {
    const Mat3 A = rows(0.3, -1.2, 0.5, 2.0, 0.1, -0.7, 0.4, 0.9, 1.1);
    const Mat3 X = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);
    EXPECT_TRUE(maxtrace_support::bit_equal(maxtrace::optimal_rotation_hvp(Mat3{}, X, X), Mat3{}));
    EXPECT_TRUE(maxtrace_support::bit_equal(maxtrace::optimal_rotation_hvp(A, Mat3{}, X), Mat3{}));
    EXPECT_TRUE(maxtrace_support::bit_equal(maxtrace::optimal_rotation_hvp(A, X, Mat3{}), Mat3{}));
}

// --- Operands far from A's scale -------------------------------------------------

TEST(Scales, CotangentsAndDirectionsOfAnySize) {
    // (A, gR, dA): H is formed from quantities of order one and scaled once.
    const double triples[][3] = {{1, 0x1p-1000, 1},      {1, 1, 1e300},          {0x1p-1000, 0x1p-1000, 1},
                                 {1e300, 1, 1},          {0x1p-600, 0x1p400, 0x1p-900}, {0x1p500, 0x1p-500, 0x1p200},
                                 {1e-310, 1e-310, 1e-310}, {4e-320, 1e-300, 1e-300}, {1e300, 1e300, 1e300}};
    Random random = maxtrace_support::test_random(92);
    for (const auto& t : triples) {
        for (int i = 0; i < 20; ++i) {
            const Mat3 A = random_matrix(random, t[0]);
            const Mat3 gR = random_matrix(random, t[1]), dA = random_matrix(random, t[2]);
            const std::string found = problem(A, gR, dA, random_matrix(random, t[2]));
            EXPECT_TRUE(found.empty()) << "scales " << t[0] << ", " << t[1] << ", " << t[2] << ":" << found;
        }
    }
}

TEST(Scales, ProductBeyondTheDoubleRangeOverflows) {
    // H = 2^3000 H(B, G, D): no double holds it.
    Random random = maxtrace_support::test_random(93);
    const Mat3 A = random_matrix(random, 0x1p-1000);
    const Mat3 H = maxtrace::optimal_rotation_hvp(A, random_matrix(random, 0x1p500), random_matrix(random, 0x1p500));
    bool overflowed = false;
    for (double x : H) {
        overflowed = overflowed || std::isinf(x);
        EXPECT_FALSE(std::isnan(x));
    }
    EXPECT_TRUE(overflowed);
}

TEST(Scales, ScalingEveryOperandChangesOnlyTheExponent) {
    // H(cA, c' gR, c'' dA) = c' c'' / c^2 H(A, gR, dA), exactly for powers of two.
    Random random = maxtrace_support::test_random(94);
    for (int i = 0; i < 100; ++i) {
        const Mat3 A = random_matrix(random, 1.0), gR = random_matrix(random, 1.0), dA = random_matrix(random, 1.0);
        const Mat3 H = maxtrace::optimal_rotation_hvp(A, gR, dA);
        const Mat3 S = maxtrace::optimal_rotation_hvp(maxtrace_support::scaled(A, 0x1p300),
                                                      maxtrace_support::scaled(gR, 0x1p-200),
                                                      maxtrace_support::scaled(dA, 0x1p100));
        EXPECT_TRUE(maxtrace_support::bit_equal(S, maxtrace_support::scaled(H, 0x1p-700)));
    }
}

// --- Non-finite input ---------------------------------------------------------------

TEST(NonFinite, AnyOperandGivesNaNEverywhere) {
    const Mat3 good = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);
    for (double bad : {qnan, inf, -inf}) {
        const Mat3 X = rows(1, 0, 0, 0, bad, 0, 0, 0, 1);
        EXPECT_TRUE(maxtrace_support::all_nan(maxtrace::optimal_rotation_hvp(X, good, good)));
        EXPECT_TRUE(maxtrace_support::all_nan(maxtrace::optimal_rotation_hvp(good, X, good)));
        EXPECT_TRUE(maxtrace_support::all_nan(maxtrace::optimal_rotation_hvp(good, good, X)));
        EXPECT_TRUE(maxtrace_support::all_nan(maxtrace::optimal_rotation_hvp(Mat3{}, X, good)));
    }
}

// --- The batch and the C interface against single calls ------------------------------

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

TEST(Batch, EveryThreadCountAndTheCInterfaceGiveTheSingleCallsBits) {
    const Mat3 specials[] = {Mat3{}, rows(1, 0, 0, 0, qnan, 0, 0, 0, 1), rows(-1, 0, 0, 0, -1, 0, 0, 0, -1),
                             rows(1, 0, 0, 0, 1, 0, 0, 0, -1), rows(1, 2, 3, 2, 4, 6, 3, 6, 9)};
    std::vector<double> A, gR, dA;
    int special = 0;
    for (const FamilyInfo& family : exact_route_families()) {
        maxtrace_support::for_each_cell_draw(
            family, maxtrace_support::test_seed(), 5100, 5, [&](Random& random, double scale, int, int) {
                Mat3 a = maxtrace_support::draw_at(family.family, scale, random);
                const double size = maxtrace_support::largest_entry(a);
                Mat3 g = random_matrix(random, size), d = random_matrix(random, size);
                const double u = random.unit();
                if (u < 0.05) a = specials[special++ % 5];
                if (u > 0.97) d = Mat3{};
                if (u > 0.95 && u <= 0.97) g[3] = qnan;
                A.insert(A.end(), a.begin(), a.end());
                gR.insert(gR.end(), g.begin(), g.end());
                dA.insert(dA.end(), d.begin(), d.end());
            });
    }
    const std::size_t n = A.size() / 9;
    std::vector<double> single(9 * n);
    for (std::size_t i = 0; i < n; ++i) {
        Mat3 a, g, d;
        std::copy(A.begin() + 9 * i, A.begin() + 9 * i + 9, a.begin());
        std::copy(gR.begin() + 9 * i, gR.begin() + 9 * i + 9, g.begin());
        std::copy(dA.begin() + 9 * i, dA.begin() + 9 * i + 9, d.begin());
        const Mat3 h = maxtrace::optimal_rotation_hvp(a, g, d);
        std::copy(h.begin(), h.end(), single.begin() + 9 * i);
    }
    for (maxtrace::detail::Target path : {maxtrace::detail::Target::automatic, maxtrace::detail::Target::portable,
                                             maxtrace::detail::Target::avx2, maxtrace::detail::Target::avx512}) {
        for (std::size_t count : {n, n - 5, std::size_t{40}, std::size_t{3}}) {
            std::vector<double> H(9 * count);
            maxtrace::detail::optimal_rotation_hvp_range(A.data(), gR.data(), dA.data(), H.data(), count, path);
            EXPECT_TRUE(same_bits(H, std::vector<double>(single.begin(), single.begin() + 9 * count)))
                << count << " matrices, path " << static_cast<int>(path);
        }
    }
    for (unsigned threads : {0u, 1u, 3u}) {
        std::vector<double> H(9 * n), C(9 * n);
        maxtrace::optimal_rotation_hvp_batch(A.data(), gR.data(), dA.data(), H.data(), n, threads);
        EXPECT_TRUE(same_bits(H, single)) << threads << " threads";
        EXPECT_EQ(maxtrace_optimal_rotation_hvp_batch(A.data(), gR.data(), dA.data(), C.data(), n, threads),
                  MAXTRACE_OK);
        EXPECT_TRUE(same_bits(C, single)) << "C, " << threads << " threads";
    }
    for (std::size_t i = 0; i < n; i += 37) {
        double h[9];
        EXPECT_EQ(maxtrace_optimal_rotation_hvp(&A[9 * i], &gR[9 * i], &dA[9 * i], h), MAXTRACE_OK);
        EXPECT_EQ(std::memcmp(h, &single[9 * i], sizeof h), 0) << "C single call " << i;
    }
}

TEST(CInterface, SingleCallMayWriteOverAnyInput) {
    const Mat3 A = rows(0.3, -1.2, 0.5, 2.0, 0.1, -0.7, 0.4, 0.9, 1.1);
    const Mat3 gR = rows(1, 2, 3, 4, 5, 6, 7, 8, 10), dA = rows(-1, 0.5, 2, 0, 1, -3, 2, 2, 1);
    const Mat3 H = maxtrace::optimal_rotation_hvp(A, gR, dA);
    for (int which = 0; which < 3; ++which) {
        Mat3 a = A, g = gR, d = dA;
        double* out = which == 0 ? a.data() : which == 1 ? g.data() : d.data();
        EXPECT_EQ(maxtrace_optimal_rotation_hvp(a.data(), g.data(), d.data(), out), MAXTRACE_OK);
        Mat3 result;
        std::copy(out, out + 9, result.begin());
        EXPECT_TRUE(maxtrace_support::bit_equal(result, H)) << "output over input " << which;
    }
}

TEST(CInterface, NullPointersAndImpossibleSizesAreArgumentErrors) {
    double A[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, B[9];
    EXPECT_EQ(maxtrace_optimal_rotation_hvp(nullptr, A, A, B), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_hvp(A, nullptr, A, B), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_hvp(A, A, nullptr, B), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_hvp(A, A, A, nullptr), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_hvp_batch(nullptr, A, A, B, 1, 1), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_hvp_batch(A, nullptr, A, B, 1, 1), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_hvp_batch(A, A, nullptr, B, 1, 1), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_hvp_batch(A, A, A, nullptr, 1, 1), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_hvp_batch(nullptr, nullptr, nullptr, nullptr, 0, 1), MAXTRACE_OK);
    const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 8;
    EXPECT_EQ(maxtrace_optimal_rotation_hvp_batch(A, A, A, B, impossible, 1), MAXTRACE_ERROR_ARGUMENT);
}

}  // namespace
}  // namespace exact_test
