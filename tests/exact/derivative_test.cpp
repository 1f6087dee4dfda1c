// The derivative of the maximiser against an independent reference: finite
// differences of a quadruple-precision Jacobi SVD (derivative_reference.hpp),
// never our own formula. For every family of the exact route at every scale
// from 2^-1000 to 1e300, for named matrices with exactly repeated singular
// values, and for directions far from A's scale:
//     |dR - dR*|_F <= 1e-13 (1 + kappa)(|dR*|_F + |dA|_F / |A|_F),
// and for the reverse mode, through sum gA o dA = sum gR o dR*,
//     |sum gA o dA - sum gR o dR*| <= 1e-13 (1 + kappa)|gR|_F (|dR*|_F + |dA|_F / |A|_F).
// That bound is checked where kappa <= 1e3; beyond, and for directions that
// turn nothing (dA R symmetric), the backward-stable form, with
// (1 + kappa) |dA|_F / |A|_F in place of |dA|_F / |A|_F (see
// turning_nothing(); docs/accuracy.md has both figures). Where kappa is beyond the reference's reach (1e13) or infinite, the
// results must be finite, of the documented form and size. Besides: R bit
// for bit optimal_rotation(A), the Jacobian's columns bit for bit the JVP,
// kappa against the reference, non-finite input, the batches against single
// calls, and the C interface.
//
// Seeded: MAXTRACE_SEED sets the seed; a failure prints the matrices as hex
// floats.
#include "maxtrace/derivative.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "derivative_reference.hpp"
#include "exact/derivative.hpp"
#include "exact/optimal_rotation.hpp"
#include "maxtrace/batch.hpp"
#include "maxtrace/maxtrace.h"
#include "tests/support/compare.hpp"
#include "tests/support/families.hpp"
#include "tests/support/matrices.hpp"
#include "tests/support/random.hpp"
#include "derivative_inputs.hpp"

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

constexpr double derivative_bound = 1e-13;
constexpr int matrices_per_cell = 24;

/// The largest |dR|_F |A|_F / |dA|_F the restricted derivative can have: its
/// eigenvalues of P are above 2^-50 of the largest, which is at least
/// 2 s1 / 3 >= 2 |A|_F / (3 sqrt 3).
constexpr double restricted_gain = 0x1p53;

/// Whether A takes the exact route's graded route (for finite, nonzero A).
bool graded(const Mat3& A) {
    double m = 0;
    for (double a : A) m = std::fmax(m, std::fabs(a));
    if (!(m > 0) || !(m <= std::numeric_limits<double>::max())) return false;
    int e = 0;
    std::frexp(m, &e);
    Mat3 B;
    for (int k = 0; k < 9; ++k) B[k] = std::ldexp(A[k], 1 - e);
    Mat3 R;
    return maxtrace::detail::optimal_rotation_scaled(B.data(), R.data());
}

/// Entries uniform in [-scale, scale).
Mat3 random_matrix(Random& random, double scale) { return maxtrace_support::random_dense(random, scale); }

double frobenius(const Mat3& M) { return static_cast<double>(derivative_reference::norm(M)); }

/// R^T dR + dR^T R, relative to |dR|: zero for a tangent of the rotations.
double skew_defect(const Mat3& R, const Mat3& dR) {
    double worst = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += R[k + 3 * i] * dR[k + 3 * j] + dR[k + 3 * i] * R[k + 3 * j];
            worst = std::fmax(worst, std::fabs(s));
        }
    const double size = frobenius(dR);
    return size > 0 ? worst / size : worst;
}

bool all_finite(const Mat3& M) { return maxtrace_support::all_finite(M); }

/// What one check found: the ratio of the error to its bound (at most 1
/// passes), or a description of what is wrong.
struct Finding {
    double jvp_ratio = 0;
    double vjp_ratio = 0;
    bool referenced = false;
    std::string problem;
};

/// Every check of one (A, dA, gR).
Finding check(const Mat3& A, const Mat3& dA, const Mat3& gR) {
    Finding f;
    std::ostringstream out;
    const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, dA);
    const Mat3 gA = maxtrace::optimal_rotation_vjp(A, gR);
    if (!maxtrace_support::bit_equal(t.R, maxtrace::optimal_rotation(A))) out << " R is not optimal_rotation(A);";
    if (!all_finite(t.dR) || !all_finite(gA)) {
        out << " not finite;";
        f.problem = out.str();
        return f;
    }
    if (skew_defect(t.R, t.dR) > 1e-14) out << " R^T dR not skew (" << skew_defect(t.R, t.dR) << ");";
    const derivative_reference::Tangent ref = derivative_reference::tangent(A, dA);
    if (ref.available) {
        f.referenced = true;
        // The bound with |dA| / |A|, checked where kappa <= 1e3; beyond, the
        // backward-stable one with (1 + kappa) |dA| / |A| (a direction that
        // hardly turns the ill-determined axis has a dR* that a rotation
        // computed in double cannot resolve; turning_nothing()).
        const Quad slack = static_cast<Quad>(ref.kappa <= 1e3 ? 1.0 : 1.0 + ref.kappa);
        const Quad scale = static_cast<Quad>(derivative_bound * (1 + ref.kappa)) * (ref.dR_norm + slack * ref.dA_over_A);
        const Quad jvp_error = derivative_reference::distance(t.dR, ref.dR);
        const Quad vjp_error = derivative_reference::inner(gA, dA) - derivative_reference::inner(gR, ref.dR);
        f.jvp_ratio = scale > 0 ? static_cast<double>(jvp_error / scale) : static_cast<double>(jvp_error);
        const Quad vjp_scale = scale * derivative_reference::norm(gR);
        f.vjp_ratio = static_cast<double>((vjp_error < 0 ? -vjp_error : vjp_error) / (vjp_scale > 0 ? vjp_scale : 1));
        if (!(f.jvp_ratio <= 1)) out << " |dR - dR*| is " << f.jvp_ratio << " of the bound (kappa " << ref.kappa << ");";
        if (!(f.vjp_ratio <= 1)) out << " VJP error is " << f.vjp_ratio << " of the bound (kappa " << ref.kappa << ");";
    } else {
        // Beyond the reference: the derivative restricted to the determined
        // turns, of bounded size; for graded A (which the exact route's
        // graded route takes), the derivative itself, of at most the size
        // kappa allows: |O(i, j)| <= 2 |dA| / (s_i + s_j), so |dR|_F <=
        // 2 sqrt(6) |dA|_F / (s2 + d s3), and |A|_F <= sqrt(3) s1.
        const double gain = frobenius(t.dR) * (frobenius(A) / frobenius(dA));
        const double kappa = maxtrace::optimal_rotation_condition(A);
        if (graded(A)) {
            if (!(gain <= 9 * (1 + kappa))) out << " |dR| |A| / |dA| = " << gain << " beyond 9 (1 + kappa);";
        } else if (!(gain <= restricted_gain)) {
            out << " |dR| |A| / |dA| = " << gain << " beyond the restricted bound;";
        }
        if (!(kappa >= 1e12)) out << " kappa " << kappa << " where the reference has " << ref.kappa << ";";
    }
    f.problem = out.str();
    return f;
}

std::string describe(const Mat3& A, const Mat3& dA, const Mat3& gR) {
    return "\nA =\n" + maxtrace_support::show(A) + "dA =\n" + maxtrace_support::show(dA) + "gR =\n" +
           maxtrace_support::show(gR);
}

// --- Every family at every scale ---------------------------------------------

class Families : public ::testing::TestWithParam<FamilyInfo> {};

TEST_P(Families, DerivativeWithinBoundAtEveryScale) {
    const FamilyInfo family = GetParam();
    maxtrace_support::expect_no_problem_in_any_cell(
        family, 1000, matrices_per_cell, [&family](Random& random, double scale) -> std::string {
            const Mat3 A = maxtrace_support::draw_at(family.family, scale, random);
            // gR at A's scale too: gA grows like |gR| / |A|.
            const Mat3 dA = random_matrix(random, maxtrace_support::largest_entry(A));
            const Mat3 gR = random_matrix(random, maxtrace_support::largest_entry(A));
            const Finding f = check(A, dA, gR);
            return f.problem.empty() ? f.problem : f.problem + describe(A, dA, gR);
        });
}

/// The smallest subnormal: where dR (or gA) underflows, each entry carries
/// up to about one unit of it besides the relative error.
constexpr double tiny = 0x1p-1074;

/// The documented bound, for every direction:
///     |dR - dR*|_F <= 1e-13 (1 + kappa)(|dR*|_F + (1 + kappa) |dA|_F / |A|_F) + 3 tiny,
///     |sum gA o dA - sum gR o dR*| <= 1e-13 (1 + kappa)(...) |gR|_F + 3 tiny |dA|_F
/// (3 tiny: one unit in each of the nine entries, in the Frobenius norm).
/// Beyond the reference (kappa > 1e13) the results must be finite and of the
/// restricted derivative's size (for graded A, of the true derivative's).
std::string backward_stable_problem(const Mat3& A, const Mat3& dA, const Mat3& gR) {
    const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, dA);
    const Mat3 gA = maxtrace::optimal_rotation_vjp(A, gR);
    const derivative_reference::Tangent ref = derivative_reference::tangent(A, dA);
    if (!ref.available) {
        if (!all_finite(t.dR) || !all_finite(gA)) return " not finite" + describe(A, dA, gR);
        const double gain = frobenius(t.dR) * (frobenius(A) / frobenius(dA));
        // Graded A: the derivative itself, of at most the size kappa allows
        // (see check()).
        if (graded(A)) {
            const double kappa = maxtrace::optimal_rotation_condition(A);
            if (!(gain <= 9 * (1 + kappa))) return " beyond 9 (1 + kappa)" + describe(A, dA, gR);
        } else if (!(gain <= restricted_gain)) {
            return " beyond the restricted bound" + describe(A, dA, gR);
        }
        return "";
    }
    const Quad relative = static_cast<Quad>(derivative_bound * (1 + ref.kappa)) *
                          (ref.dR_norm + static_cast<Quad>(1 + ref.kappa) * ref.dA_over_A);
    const Quad bound = relative + static_cast<Quad>(3 * tiny);
    const Quad vjp_bound = relative * derivative_reference::norm(gR) + static_cast<Quad>(3 * tiny) * derivative_reference::norm(dA);
    const Quad jvp = derivative_reference::distance(t.dR, ref.dR);
    Quad vjp = derivative_reference::inner(gA, dA) - derivative_reference::inner(gR, ref.dR);
    vjp = vjp < 0 ? -vjp : vjp;
    if (jvp <= bound && vjp <= vjp_bound) return "";
    std::ostringstream out;
    out << " JVP error " << static_cast<double>(jvp / bound) << " of the bound, VJP "
        << static_cast<double>(vjp / vjp_bound) << " (kappa " << ref.kappa << ")" << describe(A, dA, gR);
    return out.str();
}

TEST_P(Families, DirectionsThatTurnNothingWithinTheBackwardStableBound) {
    const FamilyInfo family = GetParam();
    maxtrace_support::expect_no_problem_in_any_cell(
        family, 4000, matrices_per_cell / 3, [&family](Random& random, double cell_scale) {
            const Mat3 A = maxtrace_support::draw_at(family.family, cell_scale, random);
            const double scale = maxtrace_support::largest_entry(A);
            const Mat3 dA = turning_nothing(random, maxtrace::optimal_rotation(A), scale);
            const Mat3 gR = random_matrix(random, scale);
            return backward_stable_problem(A, dA, gR);
        });
}

/// Every kind of direction (Gaussian, turning nothing, about the
/// least-determined axis) on every family at every scale, within the
/// documented bound.
TEST_P(Families, EveryKindOfDirectionWithinTheDocumentedBound) {
    const FamilyInfo family = GetParam();
    for (const DirectionKindInfo& kind : direction_kinds()) {
        SCOPED_TRACE(kind.name);
        maxtrace_support::expect_no_problem_in_any_cell(
            family, 5000, matrices_per_cell / 4, [&family, &kind](Random& random, double cell_scale) {
                const Mat3 A = maxtrace_support::draw_at(family.family, cell_scale, random);
                const double scale = maxtrace_support::largest_entry(A);
                const Mat3 dA = direction(kind.kind, random, A, maxtrace::optimal_rotation(A), scale);
                return backward_stable_problem(A, dA, gaussian_direction(random, scale));
            });
    }
}

INSTANTIATE_TEST_SUITE_P(ExactRouteFamilies, Families, ::testing::ValuesIn(exact_route_families()),
                         maxtrace_support::CaseName());

// --- Every condition up to the reference's reach ----------------------------

/// kappa log-uniform in [1/2, 1e13] (graded_condition), each kind of
/// direction, A at scales across the double range: the documented bound over
/// the whole range of kappa it names, not only where the families fall.
class DirectionKinds : public ::testing::TestWithParam<DirectionKindInfo> {};

TEST_P(DirectionKinds, EveryConditionUpTo1e13WithinTheDocumentedBound) {
    const DirectionKindInfo kind = GetParam();
    Random random = maxtrace_support::test_random(83 + static_cast<int>(kind.kind));
    int failures = 0;
    double largest_kappa = 0;
    for (double scale : {1.0, 0x1p-1000, 1e-300, 1e300, 0x1p600}) {
        for (int i = 0; i < 600; ++i) {
            const Mat3 A = maxtrace_support::scaled(graded_condition(random), scale);
            const Mat3 dA = direction(kind.kind, random, A, maxtrace::optimal_rotation(A), scale);
            const std::string problem = backward_stable_problem(A, dA, gaussian_direction(random, scale));
            if (!problem.empty() && failures++ < 5) ADD_FAILURE() << kind.name << ", scale " << scale << ":" << problem;
            largest_kappa = std::fmax(largest_kappa, derivative_reference::condition(A));
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(largest_kappa, 1e12) << "the draws must reach the top of the range";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirectionKinds, ::testing::ValuesIn(direction_kinds()),
                         [](const ::testing::TestParamInfo<DirectionKindInfo>& info) { return std::string(info.param.name); });

TEST(Underflow, SubnormalResultsWithinTheBoundAndItsUnitOfUnderflow) {
    // (scale of A, scale of dA) with |dR| ~ |dA| / |A| at or below the
    // smallest normal 2^-1022: the relative bound alone cannot hold for a
    // result with fewer significant bits than a double's.
    const double pairs[][2] = {{1, 1e-310}, {1, 0x1p-1060}, {1, 0x1p-1073}, {1e300, 1e-10},
                               {0x1p1000, 0x1p-40}, {1, 0x1p-1022}, {1e-300, 1e-318}};
    Random random = maxtrace_support::test_random(87);
    for (const auto& pair : pairs) {
        for (const DirectionKindInfo& kind : direction_kinds()) {
            for (int i = 0; i < 30; ++i) {
                const Mat3 A = maxtrace_support::scaled(graded_condition(random), pair[0]);
                const Mat3 dA = direction(kind.kind, random, A, maxtrace::optimal_rotation(A), pair[1]);
                const std::string problem = backward_stable_problem(A, dA, gaussian_direction(random, pair[1]));
                EXPECT_TRUE(problem.empty()) << kind.name << ", scales " << pair[0] << ", " << pair[1] << ":" << problem;
            }
        }
    }
}

// --- Named matrices: repeated singular values, ties, near ties ----------------

struct Named {
    const char* name;
    Mat3 A;
    double kappa;  ///< the exact condition (inf: not unique)
};

/// Q diag(l) Q^T with Q a fixed rotation (computed, so only near the tie).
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
        {"identity", rows(1, 0, 0, 0, 1, 0, 0, 0, 1), 0.5},
        {"identity_times_1e300", rows(1e300, 0, 0, 0, 1e300, 0, 0, 0, 1e300), 0.5},
        {"identity_times_2m1000", rows(0x1p-1000, 0, 0, 0, 0x1p-1000, 0, 0, 0, 0x1p-1000), 0.5},
        {"diag_2_1_1", rows(2, 0, 0, 0, 1, 0, 0, 0, 1), 1.0},
        {"Q_diag_2_1_1_QT", conjugated(2, 1, 1), 1.0},
        {"Q_diag_3_3_1_QT", conjugated(3, 3, 1), 0.75},
        {"half_turn_about_x", rows(1, 0, 0, 0, -1, 0, 0, 0, -1), 0.5},
        {"quarter_turn_about_z", rows(0, -1, 0, 1, 0, 0, 0, 0, 1), 0.5},
        {"rotation_by_rows", rows(0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6), 0.5},
        {"near_tie_det_negative_1em9", rows(1, 0, 0, 0, 1, 0, 0, 0, -(1 - 1e-9)), 1e9},
        {"near_tie_det_negative_1em6", conjugated(1, 1, -(1 - 1e-6)), 1e6},
        {"rank_two_small_s2", rows(1, 0, 0, 0, 1e-9, 0, 0, 0, 0), 1e9},
        // A Higham-Noferini matrix (seed 11, scaled by 1e8) that takes the
        // graded route and has s2 = s3: the route's two decompositions may
        // turn their vectors within the plane of the repeated pair
        // independently, and must not be paired there.
        {"graded_repeated_pair",
         rows(-0x1.20e75cf13372fp+21, 0x1.0bf9148130706p+25, 0x1.14b43d26af648p+25,
              0x1.082c089034af5p+23, -0x1.7d784p+26, -0x1.7c6ed32c58ecap+26,
              -0x1.6a6a5420879fcp+18, 0x1.c3191ae299e23p+23, 0x1.a5d952b83096dp+23),
         70.65144781010329},
        {"minus_identity", rows(-1, 0, 0, 0, -1, 0, 0, 0, -1), inf},
        {"tie_diag_1_1_minus_1", rows(1, 0, 0, 0, 1, 0, 0, 0, -1), inf},
        {"rank_one", rows(1, 0, 0, 0, 0, 0, 0, 0, 0), inf},
        {"rank_one_dense", rows(1, 2, 3, 2, 4, 6, 3, 6, 9), inf},
        {"zero", rows(0, 0, 0, 0, 0, 0, 0, 0, 0), inf},
    };
    return cases;
}

class NamedMatrices : public ::testing::TestWithParam<Named> {};

TEST_P(NamedMatrices, DerivativeFiniteAndWithinBound) {
    const Named& c = GetParam();
    Random random = maxtrace_support::test_random(77);
    const double scale = maxtrace_support::largest_entry(c.A) > 0 ? maxtrace_support::largest_entry(c.A) : 1.0;
    for (int i = 0; i < 40; ++i) {
        const Mat3 dA = random_matrix(random, scale);
        const Mat3 gR = random_matrix(random, scale);
        const Finding f = check(c.A, dA, gR);
        EXPECT_TRUE(f.problem.empty()) << c.name << ", direction " << i << ":" << f.problem << describe(c.A, dA, gR);
        EXPECT_EQ(f.referenced, std::isfinite(c.kappa)) << c.name;
    }
}

TEST_P(NamedMatrices, ConditionMatchesTheExactValue) {
    const Named& c = GetParam();
    const double kappa = maxtrace::optimal_rotation_condition(c.A);
    if (std::isinf(c.kappa)) {
        EXPECT_TRUE(kappa >= 1e15) << c.name << ": kappa " << kappa;
    } else {
        EXPECT_NEAR(kappa, c.kappa, 1e-13 * c.kappa * (1 + c.kappa)) << c.name;
        EXPECT_NEAR(derivative_reference::condition(c.A), c.kappa, 1e-13 * c.kappa * (1 + c.kappa)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedMatrices, ::testing::ValuesIn(named_matrices()), maxtrace_support::CaseName());

TEST(RestrictedDerivative, KeepsTheDeterminedTurnAtATie) {
    // diag(1, 1, -1) ties every turn about x and y (s2 + d s3 = 0), but the
    // turn about z is determined: along A + h (E12 - E21) the maximiser is
    // the turn by atan(h) about z (the block [[1, h], [-h, 1]] is a scaled
    // turn by -atan(h)), so dR = [e3]x.
    const Mat3 A = rows(1, 0, 0, 0, 1, 0, 0, 0, -1);
    const Mat3 dA = rows(0, 1, 0, -1, 0, 0, 0, 0, 0);
    const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, dA);
    EXPECT_TRUE(maxtrace_support::matrices_near(t.R, maxtrace_support::identity(), 1e-15));
    EXPECT_TRUE(maxtrace_support::matrices_near(t.dR, rows(0, -1, 0, 1, 0, 0, 0, 0, 0), 1e-14));
    EXPECT_EQ(maxtrace::optimal_rotation_condition(A), inf);
}

TEST(RestrictedDerivative, ZeroMatrixGivesZero) {
    const Mat3 zero{};
    const Mat3 dA = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);
    const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(zero, dA);
    EXPECT_TRUE(maxtrace_support::bit_equal(t.R, maxtrace_support::identity()));
    EXPECT_TRUE(maxtrace_support::bit_equal(t.dR, Mat3{}));
    EXPECT_TRUE(maxtrace_support::bit_equal(maxtrace::optimal_rotation_vjp(zero, dA), Mat3{}));
}

// --- Directions far from A's scale -------------------------------------------

TEST(Scales, DirectionsOfAnySizeAgainstTheReference) {
    // (scale of A, scale of dA): the derivative is formed from quantities of
    // order one and scaled once at the end.
    const double pairs[][2] = {{1, 0x1p-1000},   {1, 1e300},       {0x1p-1000, 1},    {1e300, 1},
                               {0x1p-600, 0x1p400}, {0x1p500, 0x1p-500}, {1e-310, 1e-310}, {4e-320, 1e-300}};
    Random random = maxtrace_support::test_random(78);
    for (const auto& pair : pairs) {
        for (int i = 0; i < 20; ++i) {
            const Mat3 A = random_matrix(random, pair[0]);
            const Mat3 dA = random_matrix(random, pair[1]);
            const Mat3 gR = random_matrix(random, pair[1]);
            const Finding f = check(A, dA, gR);
            EXPECT_TRUE(f.problem.empty()) << "scales " << pair[0] << ", " << pair[1] << ":" << f.problem
                                           << describe(A, dA, gR);
        }
    }
}

TEST(Scales, DerivativeBeyondTheDoubleRangeOverflows) {
    // dR = 2^2000 dR(B)[dB]: no double holds it.
    Random random = maxtrace_support::test_random(79);
    const Mat3 A = random_matrix(random, 0x1p-1000);
    const Mat3 dA = random_matrix(random, 0x1p1000);
    const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, dA);
    bool overflowed = false;
    for (double x : t.dR) overflowed = overflowed || std::isinf(x);
    EXPECT_TRUE(overflowed);
    for (double x : t.dR) EXPECT_FALSE(std::isnan(x));
}

TEST(Scales, ScalingAAndDATogetherChangesNoBit) {
    Random random = maxtrace_support::test_random(80);
    for (int i = 0; i < 200; ++i) {
        const Mat3 A = random_matrix(random, 1.0);
        const Mat3 dA = random_matrix(random, 1.0);
        const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, dA);
        for (double c : {0x1p-900, 0x1p-40, 0x1p70, 0x1p1000}) {
            const maxtrace::Tangent s =
                maxtrace::optimal_rotation_jvp(maxtrace_support::scaled(A, c), maxtrace_support::scaled(dA, c));
            EXPECT_TRUE(maxtrace_support::bit_equal(s.R, t.R));
            EXPECT_TRUE(maxtrace_support::bit_equal(s.dR, t.dR));
        }
    }
}

// --- The Jacobian -------------------------------------------------------------

TEST(Jacobian, ColumnsAreTheJvpBitForBitAndMatchTheReference) {
    Random random = maxtrace_support::test_random(81);
    for (const FamilyInfo& family : exact_route_families()) {
        for (int i = 0; i < 3; ++i) {
            // Normalised: J grows like 1 / |A| (beyond the double range for
            // the subnormal family).
            const Mat3 A = maxtrace_support::normalised(maxtrace_support::draw_at(family.family, 1.0, random));
            const std::array<double, 81> J = maxtrace::optimal_rotation_jacobian(A);
            const Mat3 gR = random_matrix(random, 1.0);
            const Mat3 gA = maxtrace::optimal_rotation_vjp(A, gR);
            const double kappa = derivative_reference::condition(A);
            Quad largest_column = 0;
            for (int c = 0; c < 9; ++c) {
                Mat3 E{};
                E[c] = 1;
                const Mat3 dR = maxtrace::optimal_rotation_jvp(A, E).dR;
                Mat3 column;
                std::copy(J.begin() + 9 * c, J.begin() + 9 * c + 9, column.begin());
                EXPECT_TRUE(maxtrace_support::bit_equal(column, dR)) << family.name << ", column " << c;
                const derivative_reference::Tangent ref = derivative_reference::tangent(A, E);
                if (!ref.available) continue;
                largest_column = ref.dR_norm > largest_column ? ref.dR_norm : largest_column;
                // Unit directions often hardly turn the ill-determined axis:
                // the backward-stable form beyond kappa = 1e3, as in check().
                const double slack = ref.kappa <= 1e3 ? 1.0 : 1.0 + ref.kappa;
                const double bound =
                    derivative_bound * (1 + ref.kappa) * static_cast<double>(ref.dR_norm + slack * ref.dA_over_A);
                EXPECT_LE(static_cast<double>(derivative_reference::distance(column, ref.dR)), bound)
                    << family.name << ", column " << c << describe(A, E, gR);
                // (J^T gR)_c = sum gR o dR*_c: the VJP entry c.
                const double vjp_bound = bound * static_cast<double>(derivative_reference::norm(gR));
                EXPECT_NEAR(gA[c], static_cast<double>(derivative_reference::inner(gR, ref.dR)), vjp_bound)
                    << family.name << ", entry " << c << describe(A, E, gR);
            }
            if (!(kappa <= derivative_reference::largest_condition)) {
                for (double x : J) EXPECT_TRUE(std::isfinite(x)) << family.name;
            }
        }
    }
}

// --- Condition ----------------------------------------------------------------

TEST(Condition, AgainstTheReferenceOnEveryFamily) {
    Random random = maxtrace_support::test_random(82);
    for (const FamilyInfo& family : exact_route_families()) {
        for (int i = 0; i < 30; ++i) {
            const Mat3 A = maxtrace_support::draw_at(family.family, 1.0, random);
            const double ref = derivative_reference::condition(A);
            const double kappa = maxtrace::optimal_rotation_condition(A);
            if (ref <= 1e13) {
                EXPECT_NEAR(kappa, ref, 1e-13 * ref * (1 + ref)) << family.name << "\nA =\n" << maxtrace_support::show(A);
            } else {
                EXPECT_GE(kappa, 1e12) << family.name << "\nA =\n" << maxtrace_support::show(A);
            }
        }
    }
}

// --- Non-finite input ----------------------------------------------------------

TEST(NonFinite, MatrixGivesNaNEverywhere) {
    const Mat3 dA = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);
    for (double bad : {qnan, inf, -inf}) {
        const Mat3 A = rows(1, 0, 0, 0, bad, 0, 0, 0, 1);
        const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, dA);
        EXPECT_TRUE(maxtrace_support::all_nan(t.R));
        EXPECT_TRUE(maxtrace_support::all_nan(t.dR));
        EXPECT_TRUE(maxtrace_support::all_nan(maxtrace::optimal_rotation_vjp(A, dA)));
        for (double x : maxtrace::optimal_rotation_jacobian(A)) EXPECT_TRUE(std::isnan(x));
        EXPECT_TRUE(std::isnan(maxtrace::optimal_rotation_condition(A)));
    }
}

TEST(NonFinite, DirectionGivesNaNDerivativeAndTheRotation) {
    const Mat3 A = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);
    for (double bad : {qnan, inf, -inf}) {
        const Mat3 dA = rows(1, 0, 0, 0, bad, 0, 0, 0, 1);
        const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, dA);
        EXPECT_TRUE(maxtrace_support::bit_equal(t.R, maxtrace::optimal_rotation(A)));
        EXPECT_TRUE(maxtrace_support::all_nan(t.dR));
        EXPECT_TRUE(maxtrace_support::all_nan(maxtrace::optimal_rotation_vjp(A, dA)));
    }
}

// --- Batches against single calls ------------------------------------------------

/// Every family at every scale, with special matrices and directions in
/// between (zero, NaN, huge, tiny and subnormal), so that vector blocks hold
/// lanes of every kind. The portable path runs the single calls' portable
/// steps, so comparing it with the single calls also checks their AVX2 steps
/// (taken wherever the vector lanes are) bit for bit.
struct BatchInputs {
    std::vector<double> A, dA;
};

BatchInputs batch_inputs(std::uint64_t seed) {
    const Mat3 specials[] = {
        Mat3{},
        rows(1, 0, 0, 0, qnan, 0, 0, 0, 1),
        rows(-1, 0, 0, 0, -1, 0, 0, 0, -1),
        rows(1, 0, 0, 0, 1, 0, 0, 0, -1),
        rows(1, 2, 3, 2, 4, 6, 3, 6, 9),
        rows(std::numeric_limits<double>::denorm_min(), 0, 0, 0, 0, 0, 0, 0, 0),
        rows(std::numeric_limits<double>::max(), 1, 0, 0, 1, 0, 0, 0, -std::numeric_limits<double>::max()),
    };
    BatchInputs in;
    int special = 0;
    for (const FamilyInfo& family : exact_route_families()) {
        maxtrace_support::for_each_cell_draw(family, seed, 2000, 11, [&](Random& random, double scale, int, int) {
            Mat3 A = maxtrace_support::draw_at(family.family, scale, random);
            Mat3 dA = random_matrix(random, maxtrace_support::largest_entry(A));
            const double u = random.unit();
            if (u < 0.04) A = specials[special++ % 7];
            if (u > 0.97) dA = u > 0.985 ? Mat3{} : random_matrix(random, 1e300);
            if (u > 0.96 && u <= 0.97) dA[4] = qnan;
            if (u > 0.95 && u <= 0.96) dA = random_matrix(random, u > 0.955 ? 1e-300 : 0x1p-1070);
            in.A.insert(in.A.end(), A.begin(), A.end());
            in.dA.insert(in.dA.end(), dA.begin(), dA.end());
        });
    }
    return in;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

TEST(Batches, EveryPathAndThreadCountGivesTheSingleCallsBits) {
    const BatchInputs in = batch_inputs(maxtrace_support::test_seed());
    const std::size_t n = in.A.size() / 9;
    std::vector<double> R(9 * n), dR(9 * n), gA(9 * n);
    for (std::size_t i = 0; i < n; ++i) {
        Mat3 A, X;
        std::copy(in.A.begin() + 9 * i, in.A.begin() + 9 * i + 9, A.begin());
        std::copy(in.dA.begin() + 9 * i, in.dA.begin() + 9 * i + 9, X.begin());
        const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, X);
        const Mat3 g = maxtrace::optimal_rotation_vjp(A, X);
        std::copy(t.R.begin(), t.R.end(), R.begin() + 9 * i);
        std::copy(t.dR.begin(), t.dR.end(), dR.begin() + 9 * i);
        std::copy(g.begin(), g.end(), gA.begin() + 9 * i);
    }
    for (std::size_t count : {n, n - 1, n - 3, std::size_t{40}, std::size_t{7}, std::size_t{1}}) {
        for (maxtrace::detail::Target path : {maxtrace::detail::Target::automatic, maxtrace::detail::Target::portable,
                                                 maxtrace::detail::Target::avx2, maxtrace::detail::Target::avx512}) {
            std::vector<double> R2(9 * count), dR2(9 * count), gA2(9 * count);
            maxtrace::detail::optimal_rotation_jvp_range_on(in.A.data(), in.dA.data(), R2.data(), dR2.data(), count, path);
            maxtrace::detail::optimal_rotation_vjp_range_on(in.A.data(), in.dA.data(), gA2.data(), count, path);
            const std::vector<double> R1(R.begin(), R.begin() + 9 * count), dR1(dR.begin(), dR.begin() + 9 * count),
                gA1(gA.begin(), gA.begin() + 9 * count);
            EXPECT_TRUE(same_bits(R2, R1)) << "R, " << count << " matrices";
            EXPECT_TRUE(same_bits(dR2, dR1)) << "dR, " << count << " matrices";
            EXPECT_TRUE(same_bits(gA2, gA1)) << "gA, " << count << " matrices";
        }
    }
    for (unsigned threads : {0u, 1u, 3u}) {
        std::vector<double> R2(9 * n), dR2(9 * n), gA2(9 * n);
        maxtrace::optimal_rotation_jvp_batch(in.A.data(), in.dA.data(), R2.data(), dR2.data(), n, threads);
        maxtrace::optimal_rotation_vjp_batch(in.A.data(), in.dA.data(), gA2.data(), n, threads);
        EXPECT_TRUE(same_bits(R2, R)) << threads << " threads";
        EXPECT_TRUE(same_bits(dR2, dR)) << threads << " threads";
        EXPECT_TRUE(same_bits(gA2, gA)) << threads << " threads";
        std::vector<double> R3(9 * n), dR3(9 * n), gA3(9 * n);
        EXPECT_EQ(maxtrace_optimal_rotation_jvp_batch(in.A.data(), in.dA.data(), R3.data(), dR3.data(), n, threads),
                  MAXTRACE_OK);
        EXPECT_EQ(maxtrace_optimal_rotation_vjp_batch(in.A.data(), in.dA.data(), gA3.data(), n, threads), MAXTRACE_OK);
        EXPECT_TRUE(same_bits(R3, R) && same_bits(dR3, dR) && same_bits(gA3, gA)) << "C, " << threads << " threads";
    }
}

// --- The C interface -------------------------------------------------------------

TEST(CInterface, SingleCallsMatchAndMayWriteOverTheirInputs) {
    const Mat3 A = rows(0.3, -1.2, 0.5, 2.0, 0.1, -0.7, 0.4, 0.9, 1.1);
    const Mat3 dA = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);
    const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, dA);
    Mat3 R, dR;
    EXPECT_EQ(maxtrace_optimal_rotation_jvp(A.data(), dA.data(), R.data(), dR.data()), MAXTRACE_OK);
    EXPECT_TRUE(maxtrace_support::bit_equal(R, t.R) && maxtrace_support::bit_equal(dR, t.dR));
    Mat3 a = A, da = dA;
    EXPECT_EQ(maxtrace_optimal_rotation_jvp(a.data(), da.data(), a.data(), da.data()), MAXTRACE_OK);
    EXPECT_TRUE(maxtrace_support::bit_equal(a, t.R) && maxtrace_support::bit_equal(da, t.dR));
    Mat3 g = dA;
    EXPECT_EQ(maxtrace_optimal_rotation_vjp(A.data(), g.data(), g.data()), MAXTRACE_OK);
    EXPECT_TRUE(maxtrace_support::bit_equal(g, maxtrace::optimal_rotation_vjp(A, dA)));
    double kappa = 0;
    EXPECT_EQ(maxtrace_optimal_rotation_condition(A.data(), &kappa), MAXTRACE_OK);
    EXPECT_EQ(kappa, maxtrace::optimal_rotation_condition(A));
}

TEST(CInterface, NullPointersAreArgumentErrors) {
    double A[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, B[9], C[9], kappa;
    EXPECT_EQ(maxtrace_optimal_rotation_jvp(nullptr, A, B, C), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_jvp(A, nullptr, B, C), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_jvp(A, A, nullptr, C), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_jvp(A, A, B, nullptr), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_vjp(nullptr, A, B), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_vjp(A, nullptr, B), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_vjp(A, A, nullptr), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_condition(nullptr, &kappa), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_condition(A, nullptr), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_jvp_batch(nullptr, A, B, C, 1, 1), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_jvp_batch(A, A, B, nullptr, 1, 1), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_vjp_batch(A, nullptr, B, 1, 1), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_jvp_batch(nullptr, nullptr, nullptr, nullptr, 0, 1), MAXTRACE_OK);
    EXPECT_EQ(maxtrace_optimal_rotation_vjp_batch(nullptr, nullptr, nullptr, 0, 1), MAXTRACE_OK);
    const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 8;
    EXPECT_EQ(maxtrace_optimal_rotation_jvp_batch(A, A, B, C, impossible, 1), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_optimal_rotation_vjp_batch(A, A, B, impossible, 1), MAXTRACE_ERROR_ARGUMENT);
}

}  // namespace
}  // namespace exact_test
