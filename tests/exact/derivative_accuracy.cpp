// The accuracy table of the derivative (docs/accuracy.md). The matrices: every
// family of the exact route at every scale from 2^-1000 to 1e300, n per
// family and scale (argument 1, default 100), and as many with kappa
// log-uniform in [1/2, 1e13] (graded_condition) at the same scales. Each gets
// a direction dA of each kind (derivative_inputs.hpp: Gaussian, turning
// nothing, about the least-determined axis) and a Gaussian cotangent gR, at
// A's scale, and is compared with finite differences of the
// quadruple-precision Jacobi SVD (derivative_reference.hpp), where kappa <=
// 1e13.
//
// Two bounds. The documented one, which a backward-stable result meets
// whatever the direction (the derivative at a matrix within a few eps |A| of
// A):
//     stable:  1e-13 (1 + kappa)(|dR*|_F + (1 + kappa) |dA|_F / |A|_F),
// and the forward one, which holds for directions that turn R by about
// |dA| / |A| or more but not for those that turn it less than the error of R
// in double (about eps kappa) lets through:
//     forward: 1e-13 (1 + kappa)(|dR*|_F + |dA|_F / |A|_F).
// Both times |gR|_F for the VJP, through sum gA o dA = sum gR o dR*. Printed
// per kind of direction and decade of kappa: the matrices, the largest JVP
// and VJP errors as fractions of each bound, how many exceed each, and the
// largest |dR*|_F |A|_F / ((1 + kappa) |dA|_F) (how much of the possible
// turn the directions reach); then the matrices beyond the reference, whose
// result is the restricted derivative, with the largest |dR|_F |A|_F / |dA|_F.
//
// Seeded by MAXTRACE_SEED like the tests.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "derivative_inputs.hpp"
#include "derivative_reference.hpp"
#include "maxtrace/derivative.hpp"
#include "tests/support/families.hpp"
#include "tests/support/matrices.hpp"
#include "tests/support/random.hpp"

namespace {

using derivative_reference::Quad;
using maxtrace::Mat3;
using maxtrace_support::Random;

struct Row {
    long matrices = 0, over_forward = 0, over_stable = 0;
    double jvp_forward = 0, vjp_forward = 0, jvp_stable = 0, vjp_stable = 0, reach = 0;
};

struct Beyond {
    long matrices = 0;
    double gain = 0;
};

/// Decades of kappa: [1/2, 10), [10, 100), ..., [1e12, 1e13].
constexpr int bands = 13;

int band(double kappa) {
    if (kappa < 10) return 0;
    return std::min(bands - 1, static_cast<int>(std::floor(std::log10(kappa))));
}

void record(Row* rows, Beyond& beyond, const Mat3& A, const Mat3& dA, const Mat3& gR) {
    const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(A, dA);
    const Mat3 gA = maxtrace::optimal_rotation_vjp(A, gR);
    const derivative_reference::Tangent ref = derivative_reference::tangent(A, dA);
    if (!ref.available) {
        ++beyond.matrices;
        const double gain = static_cast<double>(derivative_reference::norm(t.dR) *
                                                (derivative_reference::norm(A) / derivative_reference::norm(dA)));
        beyond.gain = std::fmax(beyond.gain, gain);
        return;
    }
    Row& row = rows[band(ref.kappa)];
    ++row.matrices;
    const Quad k1 = static_cast<Quad>(1 + ref.kappa);
    const Quad forward = static_cast<Quad>(1e-13) * k1 * (ref.dR_norm + ref.dA_over_A);
    const Quad stable = static_cast<Quad>(1e-13) * k1 * (ref.dR_norm + k1 * ref.dA_over_A);
    const Quad jvp = derivative_reference::distance(t.dR, ref.dR);
    Quad vjp = derivative_reference::inner(gA, dA) - derivative_reference::inner(gR, ref.dR);
    vjp = (vjp < 0 ? -vjp : vjp) / derivative_reference::norm(gR);
    const double jf = static_cast<double>(jvp / forward), vf = static_cast<double>(vjp / forward);
    const double js = static_cast<double>(jvp / stable), vs = static_cast<double>(vjp / stable);
    if (!(jf <= 1) || !(vf <= 1)) ++row.over_forward;
    if (!(js <= 1) || !(vs <= 1)) ++row.over_stable;
    row.jvp_forward = std::fmax(row.jvp_forward, jf);
    row.vjp_forward = std::fmax(row.vjp_forward, vf);
    row.jvp_stable = std::fmax(row.jvp_stable, js);
    row.vjp_stable = std::fmax(row.vjp_stable, vs);
    if (ref.dA_over_A > 0) row.reach = std::fmax(row.reach, static_cast<double>(ref.dR_norm / (k1 * ref.dA_over_A)));
}

void add(Row& all, const Row& r) {
    all.matrices += r.matrices;
    all.over_forward += r.over_forward;
    all.over_stable += r.over_stable;
    all.jvp_forward = std::fmax(all.jvp_forward, r.jvp_forward);
    all.vjp_forward = std::fmax(all.vjp_forward, r.vjp_forward);
    all.jvp_stable = std::fmax(all.jvp_stable, r.jvp_stable);
    all.vjp_stable = std::fmax(all.vjp_stable, r.vjp_stable);
    all.reach = std::fmax(all.reach, r.reach);
}

void print(const std::string& name, const Row& r) {
    std::printf("| %s | %ld | %.2g | %.2g | %ld | %.2g | %.2g | %ld | %.2g |\n", name.c_str(), r.matrices, r.jvp_stable,
                r.vjp_stable, r.over_stable, r.jvp_forward, r.vjp_forward, r.over_forward, r.reach);
}

void table(int n, const exact_test::DirectionKindInfo& kind) {
    std::printf("\nDirections: %s\n\n", kind.name);
    std::printf("| kappa | matrices | JVP / stable | VJP / stable | over stable | JVP / forward | VJP / forward | "
                "over forward | largest turn reached |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const std::uint64_t seed = maxtrace_support::test_seed();
    Row rows[bands];
    Beyond beyond;
    const auto one = [&](Random& random, const Mat3& A) {
        const double scale = maxtrace_support::largest_entry(A);
        const Mat3 dA = exact_test::direction(kind.kind, random, A, maxtrace::optimal_rotation(A), scale);
        record(rows, beyond, A, dA, exact_test::gaussian_direction(random, scale));
    };
    for (const maxtrace_support::FamilyInfo& family : maxtrace_support::exact_route_families()) {
        maxtrace_support::for_each_cell_draw(family, seed, 3000, n, [&](Random& random, double cell_scale, int, int) {
            one(random, maxtrace_support::draw_at(family.family, cell_scale, random));
        });
    }
    // The graded matrices at the same scales as the families.
    for (std::size_t cell = 0; cell < maxtrace_support::wide_scales().size(); ++cell) {
        Random random = Random::stream(seed, 3100 + cell);
        const double scale = maxtrace_support::wide_scales()[cell].value;
        for (int i = 0; i < n * 14; ++i) one(random, maxtrace_support::scaled(exact_test::graded_condition(random), scale));
    }
    Row all;
    for (int b = 0; b < bands; ++b) {
        char name[40];
        if (b == 0) std::snprintf(name, sizeof name, "0.5 to 10");
        else std::snprintf(name, sizeof name, "1e%d to 1e%d", b, b + 1);
        print(name, rows[b]);
        add(all, rows[b]);
    }
    print("all", all);
    std::printf("\nBeyond the reference (kappa > 1e13): %ld matrices, largest |dR| |A| / |dA| %.2g\n",
                beyond.matrices, beyond.gain);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    std::printf("MAXTRACE_SEED=%llu, %d matrices per family and scale (and %d graded ones per scale), %zu scales\n",
                static_cast<unsigned long long>(maxtrace_support::test_seed()), n, 14 * n,
                maxtrace_support::wide_scales().size());
    for (const exact_test::DirectionKindInfo& kind : exact_test::direction_kinds()) table(n, kind);
    return 0;
}
