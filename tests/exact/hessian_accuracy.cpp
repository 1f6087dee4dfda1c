// The accuracy table of the second derivative (docs/accuracy.md): for every
// family of the exact route at every scale from 2^-1000 to 1e300, n matrices
// per family and scale (argument 1, default 20), each with a random
// cotangent gR and direction dA at A's scale, against central differences
// of the quadruple-precision gradient (derivative_reference.hpp). Printed per
// family, with s = |gR|_F |dA|_F / |A|_F^2: the largest |H - H*|_F / s as a
// fraction of 1e-12 (1 + kappa)^p for p = 1, 2, 3, the largest kappa with a
// reference (at most 1e6 is counted), and the largest |H*|_F / s.
//
// Seeded by MAXTRACE_SEED like the tests.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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
    long matrices = 0, referenced = 0;
    double ratio[3] = {0, 0, 0};
    double kappa = 0, size = 0;
};

void record(Row& row, const Mat3& A, const Mat3& gR, const Mat3& dA) {
    ++row.matrices;
    const derivative_reference::HessianProduct ref = derivative_reference::hessian_product(A, gR, dA);
    if (!ref.available || !(ref.kappa <= 1e6) || !(ref.scale > 0)) return;
    ++row.referenced;
    const Mat3 H = maxtrace::optimal_rotation_hvp(A, gR, dA);
    const double error = static_cast<double>(derivative_reference::distance(H, ref.H) / ref.scale);
    for (int p = 0; p < 3; ++p) row.ratio[p] = std::fmax(row.ratio[p], error / (1e-12 * std::pow(1 + ref.kappa, p + 1)));
    row.kappa = std::fmax(row.kappa, ref.kappa);
    Quad size = 0;
    for (Quad x : ref.H) size += x * x;
    row.size = std::fmax(row.size, std::sqrt(static_cast<double>(size)) / static_cast<double>(ref.scale));
}

void print(const char* name, const Row& r) {
    std::printf("| %s | %ld | %ld | %.2g | %.2g | %.2g | %.2g | %.2g |\n", name, r.matrices, r.referenced, r.ratio[0],
                r.ratio[1], r.ratio[2], r.kappa, r.size);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::uint64_t seed = maxtrace_support::test_seed();
    std::printf("MAXTRACE_SEED=%llu, %d matrices per family and scale, %zu scales\n\n",
                static_cast<unsigned long long>(seed), n, maxtrace_support::wide_scales().size());
    std::printf("| family | matrices | referenced (kappa <= 1e6) | error / 1e-12 (1 + kappa) s | "
                "/ 1e-12 (1 + kappa)^2 s | / 1e-12 (1 + kappa)^3 s | largest kappa | largest |H*| / s |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    Row all;
    for (const maxtrace_support::FamilyInfo& family : maxtrace_support::exact_route_families()) {
        Row row;
        maxtrace_support::for_each_cell_draw(family, seed, 3100, n, [&](Random& random, double cell_scale, int, int) {
            const Mat3 A = maxtrace_support::draw_at(family.family, cell_scale, random);
            const double scale = maxtrace_support::largest_entry(A);
            const Mat3 gR = maxtrace_support::random_dense(random, scale);
            const Mat3 dA = maxtrace_support::random_dense(random, scale);
            record(row, A, gR, dA);
        });
        print(family.name, row);
        all.matrices += row.matrices;
        all.referenced += row.referenced;
        for (int p = 0; p < 3; ++p) all.ratio[p] = std::fmax(all.ratio[p], row.ratio[p]);
        all.kappa = std::fmax(all.kappa, row.kappa);
        all.size = std::fmax(all.size, row.size);
    }
    print("all", all);
    return 0;
}
