// The one program that prints the library's answers: for the golden file,
// for comparing builds with each other, and as the reference the Octave and
// Python tests replay bit for bit. Every result of the library is defined
// operation by operation; a reordered sum, a fused multiply-add or a changed
// branch shows up here.
//
//   maxtrace_dump golden        the golden set: the four kernels on their own,
//                               every path of maxtrace, the checks of the
//                               public routine, every scale band and
//                               non-finite input; then the exact route on the
//                               test families at every scale (zero,
//                               subnormal and non-finite input included), and
//                               the same matrices through the batch kernel,
//                               whose lines are the same with and without
//                               MAXTRACE_SIMD=off
//   maxtrace_dump random [N]    N seeded random solver cases (default 120000)
//   maxtrace_dump exact [N]     the exact route on N matrices of every
//                               (family, scale) cell (default 100), and one
//                               line saying whether both batch paths agree
//                               with the single call (exit status 1 if not)
//   maxtrace_dump derivative [N] the JVP, VJP and HVP on N matrices of every
//                               (family, scale) cell (default 20), each with
//                               a direction at its own scale (some zero,
//                               huge, tiny or NaN), and one line saying
//                               whether every batch path agrees with the
//                               single calls (exit status 1 if not)
//   maxtrace_dump trajectory [frames]
//                               the trajectory routines on random trajectories
//                               (float and double, with and without weights
//                               and selections, good fits and poor): the RMSD
//                               series, matrix and superposition, and whether
//                               every build of the pass over a frame agrees
//                               with the portable one (exit status 1 if not)
//   maxtrace_dump cases FILE    the Octave tests' reference cases, written to
//                               FILE (one case a line: method maxit A R info,
//                               each double as %.17g, which names it exactly)
//   maxtrace_dump solve         for each stdin line "method maxit a1 .. a9",
//                               "info r1 .. r9 o1 .. o9" (maxtrace::solve,
//                               then optimal_rotation), for the Python tests
//   maxtrace_dump align         for each stdin line "n weighted p(3n) q(3n)
//                               [w(n)]", "rc r1 .. r9 t1 t2 t3 rmsd"
//                               (maxtrace_align, the C interface)
//
// A golden line reads: <section> <case> <tag> <outputs...>, outputs as %a.
// Solver lines print the input A first, then info and R; "p" is the public
// routine, "u" the fixed-tolerance algorithm it wraps (solver internals).
// Numbers read from stdin go through strtod (hex floats, nan, inf).
//
// The seeds are fixed (not MAXTRACE_SEED): every build must draw the same
// inputs.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fp_environment.hpp"
#include "exact/derivative.hpp"
#include "exact/hessian.hpp"
#include "exact/optimal_rotation.hpp"
#include "exact/optimal_rotation_f32.hpp"
#include "maxtrace/align.h"
#include "maxtrace/derivative.hpp"
#include "maxtrace/kernels.hpp"
#include "maxtrace/maxtrace.hpp"
#include "maxtrace/trajectory.hpp"
#include "certified/driver.hpp"
#include "trajectory/sums.hpp"
#include "tests/support/families.hpp"
#include "tests/support/matrices.hpp"
#include "tests/support/random.hpp"

namespace {

using maxtrace::Mat3;
using maxtrace::Vec3;
using maxtrace_support::Random;
using maxtrace_support::random_dense;
using maxtrace_support::random_low_rank;
using maxtrace_support::random_rotation;
using maxtrace_support::random_symmetric_with;

constexpr double tol = 1e-5;
constexpr double ntol = -1e-5;
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void print_values(const double* x, int n) {
    for (int k = 0; k < n; ++k) std::printf(" %a", x[k]);
}

Mat3 from_rows(double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32,
               double a33) {
    return {a11, a21, a31, a12, a22, a32, a13, a23, a33};
}

// --- the solver ------------------------------------------------------------

using Solver = void (*)(Mat3&, Mat3&, const int&, const int&, int&);

void print_solve(const char* section, long n, const char* tag, Mat3 A, int method, int maxit, Solver solve) {
    std::printf("%s %ld %s m%d k%d A", section, n, tag, method, maxit);
    print_values(A.data(), 9);
    Mat3 R;
    int info = 0;
    try {
        solve(A, R, method, maxit, info);
    } catch (const maxtrace::stop_error& e) {
        std::printf(" stop %d\n", e.code());
        return;
    }
    std::printf(" info %d R", info);
    print_values(R.data(), 9);
    std::printf("\n");
}

void print_both(const char* section, long n, const Mat3& A, int method, int maxit) {
    print_solve(section, n, "p", A, method, maxit, maxtrace::maxtrace);
    print_solve(section, n, "u", A, method, maxit, maxtrace::detail::solve_unscaled);
}

// The random families: every path of the algorithm and the public routine.
Mat3 random_case(Random& g, int family, int& method, int& maxit) {
    method = 0;
    maxit = 50;
    Mat3 A;
    switch (family) {
        case 0:  // dense, Newton first
            return random_dense(g, 2.0);
        case 1:  // dense, singular-value path
            method = 1;
            return random_dense(g, 2.0);
        case 2:  // dense, Newton given too few evaluations
            maxit = static_cast<int>(g.next() % 4);
            return random_dense(g, 2.0);
        case 3:  // symmetric
            A = random_dense(g, 2.0);
            A[3] = A[1], A[6] = A[2], A[7] = A[5];
            return A;
        case 4: {  // symmetric within the tolerance
            A = random_dense(g, 2.0);
            A[3] = A[1] + 0.9e-5 * g.uniform(), A[6] = A[2], A[7] = A[5];
            return A;
        }
        case 5: {  // near-rotations, some near a half-turn
            A = random_rotation(g);
            const double noise = (g.next() % 2) ? 1e-3 : 1e-6;
            for (double& a : A) a += noise * g.uniform();
            method = static_cast<int>(g.next() % 2);
            return A;
        }
        case 6: {  // rank one and rank two
            const Mat3 B = random_dense(g, 1.0), C = random_dense(g, 1.0);
            const int rank = 1 + static_cast<int>(g.next() % 2);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    A[i + 3 * j] = B[i] * C[j];
                    if (rank == 2) A[i + 3 * j] += B[i + 3] * C[j + 3];
                }
            method = static_cast<int>(g.next() % 2);
            return A;
        }
        case 7: {  // reflections and a negative determinant
            A = random_rotation(g);
            for (int j = 0; j < 3; ++j) A[2 + 3 * j] = -A[2 + 3 * j];
            method = static_cast<int>(g.next() % 2);
            return A;
        }
        case 8: {  // other scales (scaled and certified by the public routine)
            const double scales[] = {1e-300, 1e-8, 1e-3, 0.05, 0.3, 20.0, 1e5, 1e40, 1e300};
            A = random_dense(g, scales[g.next() % 9]);
            method = static_cast<int>(g.next() % 2);
            return A;
        }
        default: {  // non-finite entries
            A = random_dense(g, 2.0);
            const double bad[] = {qnan, inf, -inf};
            const int which = static_cast<int>(g.next() % 3);  // drawn first, then the position
            A[g.next() % 9] = bad[which];
            method = static_cast<int>(g.next() % 2);
            return A;
        }
    }
}

void dump_random(long count) {
    Random g{20261222};
    for (long n = 0; n < count; ++n) {
        int method, maxit;
        const Mat3 A = random_case(g, static_cast<int>(n % 10), method, maxit);
        print_both("random", n, A, method, maxit);
    }
}

// --- the golden set ----------------------------------------------------------

// Matrices that reach the checks of the public routine and the named faults
// found by the census, the fuzzer and adversarial searches.
void golden_named() {
    const Mat3 named[] = {
        Mat3{},                                                      // zero
        from_rows(1, 0, 0, 0, 1, 0, 0, 0, 1),                        // identity
        from_rows(-1, 0, 0, 0, -1, 0, 0, 0, -1),                     // half-turn finish
        from_rows(2, 0, 0, 0, -1, 0, 0, 0, -1),                      // half-turn about e1
        from_rows(1, 0, 0, 0, 1, 0, 0, 0, -1),                       // a tie
        from_rows(1, 1.5e-5, 0, 0, 1, 0, 0, 0, 1),                   // Newton converges at once
        from_rows(0.3, 0.9, 0.5, -0.7, 0.1, 0.6, 0.2, -0.4, -0.2),   // Newton in ten evaluations
        from_rows(1, 0.1, 0, 0, -1, 0, 0, 0, 1),                     // det J = 0 at the start
        from_rows(0, 1, 0, -1, 0, 0, 0, 0, 1),                       // quarter turn
        from_rows(1, 2, 0, 0, 1, 0, 0, 0, -1),                       // det A < 0
        from_rows(0.01, 0.02, 0, 0, 0.01, 0, 0, 0, -0.01),           // scaled by the public routine
        from_rows(0, 0.001, 0, 0, 0, 0, 0, 0, 0),                    // below the tolerance
        from_rows(24, 21, 21, -24, -21, -21, 32, 28, 28),            // rank one, stop 110 unscaled
        from_rows(0, 1, 0, 1 + 9e-6, 0, 0, 0, 0, 0.997),             // nearly symmetric, clipped cosine
        // rank two with s2/s1 = 0.013: the second opinion
        Mat3{-0x1.d0c7ae2d46466p-2, 0x1.70b5e96c1783ap-1, 0x1.ea96a43ce6a57p-3, 0x1.d9f2389076662p-2, -0x1.8p-1,
             -0x1.de88076a305e7p-3, -0x1.30f06359e9317p-4, 0x1.c0c89adbaa79ap-4, 0x1.7159b3d1ee342p-5},
        // nearly rank one with subnormal entries: the rank-one retry
        Mat3{0x1.631313131f08bp-236, 0x0.0000031312f31p-1022, 0x0.00131p-1022, 0x1.13131313131p-236,
             0x1.5313131313131p-225, 0x1.1313131313131p-236, -0x1.6313131313131p-236, 0x0p+0, 0x0p+0},
        // a Newton result just inside the doubt triggers
        Mat3{-0x1.2839d0dac8826p-4, 0x1.1a894fc68ea1bp-6, -0x1.9e2edce98917bp-4, 0x1.080372b3b04c3p-6,
             -0x1.54529f4ee628fp-4, 0x1.1cebac2b4d31p-3, -0x1.a0ac5b2957b5ep-4, 0x1.1c111408fbfcdp-3,
             -0x1.cd775df51b55ap-1},
        from_rows(0, 1e300, 0, -1e-300, 0, 0, 0, 0, 1),              // entries spanning the range
        from_rows(qnan, 0, 0, 0, 1, 0, 0, 0, 1),                     // symmetric with a NaN
        from_rows(1, inf, 0, 0, 1, 0, 0, 0, 1),                      // not symmetric, infinite
    };
    long n = 0;
    for (const Mat3& A : named) {
        for (int method : {0, 1}) {
            for (int maxit : {0, 1, 2, 3, 50}) print_both("named", n++, A, method, maxit);
        }
    }
}

// Every scale band of the public routine: the same matrices at 2^-1074 ...
// 1e300, and across the borders 0.75 and 8 of the range solved as it is.
void golden_scales() {
    Random g{9001};
    const double scales[] = {0x1p-1074, 0x1p-1000, 1e-300, 1e-100, 1e-8, 1e-3, 0.05, 0.3, 0.7499999999999999,
                             0.75,      1.0,       7.999999999999999, 8.0, 20.0, 1e5, 1e40, 1e100, 1e300};
    long n = 0;
    for (int k = 0; k < 20; ++k) {
        const Mat3 dense = random_dense(g, 1.0);
        Mat3 rotation = random_rotation(g);
        for (double& a : rotation) a += 1e-4 * g.uniform();
        for (double scale : scales) {
            for (const Mat3* base : {&dense, static_cast<const Mat3*>(&rotation)}) {
                // Scale so that the largest entry is `scale` (exactly where it can be).
                double largest = 0.0;
                for (double a : *base) largest = std::fabs(a) > largest ? std::fabs(a) : largest;
                Mat3 A;
                for (int e = 0; e < 9; ++e) A[e] = (*base)[e] / largest * scale;
                print_both("scale", n++, A, k % 2, 50);
            }
        }
    }
}

// The kernels on their own: eigval, eigvec for each eigenvalue, eigves on
// A^T A with the clamped, sorted eigenvalues, and umxves after it.
void print_kernels(long n, const Mat3& S, const Mat3& A) {
    double lmin, lmid, lmax;
    maxtrace::eigval(S, lmin, lmid, lmax, tol);
    std::printf("eigval %ld S", n);
    print_values(S.data(), 9);
    std::printf(" -> %a %a %a\n", lmin, lmid, lmax);
    for (double lambda : {lmin, lmid, lmax}) {
        Vec3 v;
        maxtrace::eigvec(S, lambda, v, tol, ntol);
        std::printf("eigvec %ld %a ->", n, lambda);
        print_values(v.data(), 3);
        std::printf("\n");
    }

    Mat3 M{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double c = 0.0;
            for (int k = 0; k < 3; ++k) c += A[k + 3 * i] * A[k + 3 * j];
            M[i + 3 * j] = c;
        }
    maxtrace::eigval(M, lmin, lmid, lmax, tol);
    Vec3 mu{lmax < tol ? 0.0 : lmax, lmid < tol ? 0.0 : lmid, lmin < tol ? 0.0 : lmin};
    Mat3 V;
    maxtrace::eigves(M, mu, V, tol, ntol);
    std::printf("eigves %ld A", n);
    print_values(A.data(), 9);
    std::printf(" mu");
    print_values(mu.data(), 3);
    std::printf(" -> V");
    print_values(V.data(), 9);
    std::printf("\n");
    Mat3 U;
    std::printf("umxves %ld ->", n);
    try {
        maxtrace::umxves(A, mu, V, U, tol);
        print_values(mu.data(), 3);
        print_values(U.data(), 9);
        std::printf("\n");
    } catch (const maxtrace::stop_error& e) {
        std::printf(" stop %d\n", e.code());
    }
}

void golden_kernels() {
    Random g{4242};
    for (long n = 0; n < 400; ++n) {
        Mat3 S, A;
        switch (n % 8) {
            case 0:  // random symmetric, dense A
                S = random_dense(g, 1.0);
                S[3] = S[1], S[6] = S[2], S[7] = S[5];
                A = random_dense(g, 1.0);
                break;
            case 1: {  // a double eigenvalue
                double e[3] = {g.uniform(), 0.5 * g.uniform(), 0.0};
                e[2] = e[1];
                S = random_symmetric_with(g, e);
                A = random_low_rank(g, 1);
                break;
            }
            case 2: {  // near a multiple of the identity
                const double d[3] = {1.0, 1.0 + 1e-6 * g.uniform(), 1.0 + 1e-6 * g.uniform()};
                S = random_symmetric_with(g, d);
                A = random_low_rank(g, 2);
                break;
            }
            case 3:  // symmetric only within the tolerance
                S = random_dense(g, 1.0);
                S[3] = S[1] + 9e-6 * g.uniform(), S[6] = S[2], S[7] = S[5] + 9e-6 * g.uniform();
                A = random_dense(g, 0.05);
                break;
            case 4:  // small entries: the absolute tolerance's fallbacks
                S = random_dense(g, 0.002);
                S[3] = S[1], S[6] = S[2], S[7] = S[5];
                A = random_dense(g, 0.002);
                break;
            case 5: {  // diagonal and exactly repeated (draws in a fixed order:
                       // the order of function arguments is unspecified)
                int d[6];
                for (int& x : d) x = g.below(3);
                S = from_rows(d[0], 0, 0, 0, d[1], 0, 0, 0, d[2]);
                A = from_rows(d[3], 0, 0, 0, d[4], 0, 0, 0, d[5]);
                break;
            }
            case 6: {  // a nearly rank-one A (stops of umxves)
                S = random_dense(g, 1.0);
                S[3] = S[1], S[6] = S[2], S[7] = S[5];
                A = random_low_rank(g, 1);
                const Mat3 E = random_low_rank(g, 1);
                for (int e = 0; e < 9; ++e) A[e] += 1e-3 * E[e];
                break;
            }
            default: {  // non-finite entries
                S = random_dense(g, 1.0);
                S[3] = S[1], S[6] = S[2], S[7] = S[5];
                S[g.below(9)] = qnan;
                A = random_dense(g, 1.0);
                const int position = g.below(9);
                A[position] = g.below(2) ? qnan : inf;
                break;
            }
        }
        print_kernels(n, S, A);
    }
}

// --- the exact route ---------------------------------------------------------

using maxtrace_support::draw_at;
using maxtrace_support::drawn_at_own_scale;
using maxtrace_support::exact_route_families;
using maxtrace_support::FamilyInfo;
using maxtrace_support::wide_scales;

/// Inputs outside every family: zero (both signs), non-finite entries in
/// several places, subnormal matrices down to the smallest subnormal, the top
/// of the range (where the vector path hands over to the single call), and
/// entries spanning the whole range.
std::vector<Mat3> exact_special_inputs() {
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    constexpr double top = std::numeric_limits<double>::max();
    Random g{77};
    std::vector<Mat3> specials = {
        Mat3{},
        Mat3{-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0},
        from_rows(tiny, 0, 0, 0, tiny, 0, 0, 0, -tiny),
        from_rows(0, 3 * tiny, 0, -tiny, 0, 0, 0, 0, 2 * tiny),
        from_rows(0x1p-1050, 0x1.8p-1060, -0x1p-1040, 0x1.4p-1045, 0x1p-1030, 0, 0, 0x1p-1074, 0x1.fp-1023),
        from_rows(top, 0, 0, 0, top, 0, 0, 0, top),
        from_rows(0x1.fp1023, -0x1p1020, 0, 0x1p1022, 0x1.8p1023, 0x1p1000, 0, 0, -0x1p1023),
        from_rows(0, 1e300, 0, -1e-300, 0, 0, 0, 0, 1),
        from_rows(1e-310, 1, 0, 0, 1e300, 0, 0, 0, 1e-5),
    };
    for (int k = 0; k < 9; ++k) {
        Mat3 A = random_dense(g, 1.0);
        A[k] = k % 3 == 0 ? qnan : (k % 3 == 1 ? inf : -inf);
        specials.push_back(A);
    }
    Mat3 all_nan;
    all_nan.fill(qnan);
    specials.push_back(all_nan);
    return specials;
}

/// The exact route's golden inputs: `per_cell` matrices of every family at
/// every scale, each family followed by a few special inputs, so that a batch
/// of them mixes specials into the blocks of the vector path.
std::vector<Mat3> exact_golden_inputs(int per_cell) {
    const std::vector<Mat3> specials = exact_special_inputs();
    std::vector<Mat3> inputs;
    std::size_t next_special = 0;
    for (const FamilyInfo& family : exact_route_families()) {
        const int cells = drawn_at_own_scale(family.family) ? 1 : static_cast<int>(wide_scales().size());
        for (int s = 0; s < cells; ++s) {
            Random random = maxtrace_support::cell_random(maxtrace_support::default_seed,
                                                          maxtrace_support::family_index(family.family), s);
            for (int i = 0; i < per_cell; ++i) inputs.push_back(draw_at(family.family, wide_scales()[s].value, random));
        }
        for (int k = 0; k < 2 && next_special < specials.size(); ++k) inputs.push_back(specials[next_special++]);
    }
    while (next_special < specials.size()) inputs.push_back(specials[next_special++]);
    return inputs;
}

// optimal_rotation on each input: "exact <case> A ... R ...".
void golden_exact(const std::vector<Mat3>& inputs) {
    long n = 0;
    for (const Mat3& A : inputs) {
        const Mat3 R = maxtrace::optimal_rotation(A);
        std::printf("exact %ld A", n++);
        print_values(A.data(), 9);
        std::printf(" R");
        print_values(R.data(), 9);
        std::printf("\n");
    }
}

// The same inputs through the batch kernel in one call, on the path the
// environment selects (the vector lanes, or the portable loop under
// MAXTRACE_SIMD=off): "batch <case> R ...", the same lines either way.
void golden_batch(const std::vector<Mat3>& inputs) {
    std::vector<double> A, R(9 * inputs.size());
    for (const Mat3& M : inputs) A.insert(A.end(), M.begin(), M.end());
    maxtrace::detail::optimal_rotation_range(A.data(), R.data(), inputs.size());
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        std::printf("batch %zu R", n);
        print_values(R.data() + 9 * n, 9);
        std::printf("\n");
    }
}

void dump_golden() {
    golden_kernels();
    golden_named();
    golden_scales();
    Random g{20261222};
    for (long n = 0; n < 2000; ++n) {
        int method, maxit;
        const Mat3 A = random_case(g, static_cast<int>(n % 10), method, maxit);
        print_both("random", n, A, method, maxit);
    }
    const std::vector<Mat3> exact_inputs = exact_golden_inputs(3);
    golden_exact(exact_inputs);
    golden_batch(exact_inputs);
}

// Every family of the exact route at every scale, `per_cell` matrices a
// cell: A and R of the single call, then whether both batch paths agree.
int dump_exact(int per_cell) {
    std::vector<double> A;
    for (const FamilyInfo& family : exact_route_families()) {
        const int cells = drawn_at_own_scale(family.family) ? 1 : static_cast<int>(wide_scales().size());
        for (int s = 0; s < cells; ++s) {
            Random random = maxtrace_support::cell_random(maxtrace_support::default_seed,
                                                          maxtrace_support::family_index(family.family), s);
            for (int i = 0; i < per_cell; ++i) {
                const Mat3 M = draw_at(family.family, wide_scales()[s].value, random);
                A.insert(A.end(), M.begin(), M.end());
            }
        }
    }
    const std::size_t n = A.size() / 9;
    std::vector<double> simd(A.size()), portable(A.size());
    maxtrace::detail::optimal_rotation_range_on(A.data(), simd.data(), n, maxtrace::detail::Target::automatic);
    maxtrace::detail::optimal_rotation_range_on(A.data(), portable.data(), n, maxtrace::detail::Target::portable);
    long mismatches = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Mat3 a;
        std::copy(A.begin() + 9 * i, A.begin() + 9 * i + 9, a.begin());
        const Mat3 r = maxtrace::optimal_rotation(a);
        for (double x : a) std::printf("%a ", x);
        std::printf("-> ");
        for (double x : r) std::printf("%a ", x);
        std::printf("\n");
        if (std::memcmp(r.data(), simd.data() + 9 * i, sizeof r) != 0 ||
            std::memcmp(r.data(), portable.data() + 9 * i, sizeof r) != 0)
            ++mismatches;
    }
    std::printf("batch paths differing from the single call: %ld of %zu\n", mismatches, n);
    return mismatches == 0 ? 0 : 1;
}

// The derivative on the exact route's families at every scale: A, the
// direction (also the cotangent), dR of the JVP, gA of the VJP and H of the
// Hessian-vector product (cotangent the direction, direction the next
// matrix's), then whether every batch path gives the single calls' bits.
int dump_derivative(int per_cell) {
    std::vector<double> A, X;
    for (const FamilyInfo& family : exact_route_families()) {
        const int cells = drawn_at_own_scale(family.family) ? 1 : static_cast<int>(wide_scales().size());
        for (int s = 0; s < cells; ++s) {
            Random random = maxtrace_support::cell_random(maxtrace_support::default_seed,
                                                          maxtrace_support::family_index(family.family) + 1000, s);
            for (int i = 0; i < per_cell; ++i) {
                const Mat3 M = draw_at(family.family, wide_scales()[s].value, random);
                const double size = maxtrace_support::largest_entry(M);
                const double u = random.unit();
                const double direction_size = u < 0.05 ? 1e300 : u < 0.1 ? 1e-300 : u < 0.12 ? 0.0 : size;
                Mat3 D = random_dense(random, direction_size);
                if (u > 0.98) D[4] = std::numeric_limits<double>::quiet_NaN();
                A.insert(A.end(), M.begin(), M.end());
                X.insert(X.end(), D.begin(), D.end());
            }
        }
    }
    const std::size_t n = A.size() / 9;
    std::vector<double> Y(X.begin() + 9, X.end());
    Y.insert(Y.end(), X.begin(), X.begin() + 9);
    std::vector<double> R(A.size()), dR(A.size()), gA(A.size()), H(A.size());
    for (std::size_t i = 0; i < n; ++i) {
        Mat3 a, x, y;
        std::copy(A.begin() + 9 * i, A.begin() + 9 * i + 9, a.begin());
        std::copy(X.begin() + 9 * i, X.begin() + 9 * i + 9, x.begin());
        std::copy(Y.begin() + 9 * i, Y.begin() + 9 * i + 9, y.begin());
        const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(a, x);
        const Mat3 g = maxtrace::optimal_rotation_vjp(a, x);
        const Mat3 h = maxtrace::optimal_rotation_hvp(a, x, y);
        for (double v : a) std::printf("%a ", v);
        std::printf("| ");
        for (double v : x) std::printf("%a ", v);
        std::printf("-> ");
        for (double v : t.dR) std::printf("%a ", v);
        std::printf("| ");
        for (double v : g) std::printf("%a ", v);
        std::printf("| ");
        for (double v : h) std::printf("%a ", v);
        std::printf("\n");
        std::copy(t.R.begin(), t.R.end(), R.begin() + 9 * i);
        std::copy(t.dR.begin(), t.dR.end(), dR.begin() + 9 * i);
        std::copy(g.begin(), g.end(), gA.begin() + 9 * i);
        std::copy(h.begin(), h.end(), H.begin() + 9 * i);
    }
    long mismatches = 0;
    for (maxtrace::detail::Target path : {maxtrace::detail::Target::automatic, maxtrace::detail::Target::portable,
                                             maxtrace::detail::Target::avx2, maxtrace::detail::Target::avx512}) {
        std::vector<double> R2(A.size()), dR2(A.size()), gA2(A.size()), H2(A.size());
        maxtrace::detail::optimal_rotation_jvp_range_on(A.data(), X.data(), R2.data(), dR2.data(), n, path);
        maxtrace::detail::optimal_rotation_vjp_range_on(A.data(), X.data(), gA2.data(), n, path);
        maxtrace::detail::optimal_rotation_hvp_range(A.data(), X.data(), Y.data(), H2.data(), n, path);
        for (std::size_t i = 0; i < 9 * n; i += 9)
            if (std::memcmp(R.data() + i, R2.data() + i, 9 * sizeof(double)) != 0 ||
                std::memcmp(dR.data() + i, dR2.data() + i, 9 * sizeof(double)) != 0 ||
                std::memcmp(gA.data() + i, gA2.data() + i, 9 * sizeof(double)) != 0 ||
                std::memcmp(H.data() + i, H2.data() + i, 9 * sizeof(double)) != 0)
                ++mismatches;
    }
    std::printf("batch paths differing from the single calls: %ld of %zu\n", mismatches, 4 * n);
    return mismatches == 0 ? 0 : 1;
}

// The single-precision route on the exact route's families at every scale,
// each matrix rounded to float (what overflows the float range becomes an
// infinity, what underflows a subnormal or zero), then the special inputs:
// A and R of the single float call, then whether every batch path agrees.
int dump_float(int per_cell) {
    std::vector<Mat3> inputs = exact_golden_inputs(per_cell);
    std::vector<float> A;
    for (const Mat3& M : inputs)
        for (double x : M) A.push_back(static_cast<float>(x));
    const std::size_t n = inputs.size();
    long mismatches = 0;
    for (maxtrace::detail::Target path : {maxtrace::detail::Target::portable, maxtrace::detail::Target::avx2,
                                             maxtrace::detail::Target::avx512}) {
        std::vector<float> R(A.size());
        maxtrace::detail::optimal_rotation_range_f32_on(A.data(), R.data(), n, path);
        for (std::size_t i = 0; i < n; ++i) {
            maxtrace::Mat3f a;
            std::copy(A.begin() + 9 * i, A.begin() + 9 * i + 9, a.begin());
            const maxtrace::Mat3f r = maxtrace::optimal_rotation(a);
            if (std::memcmp(r.data(), R.data() + 9 * i, sizeof r) != 0) ++mismatches;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        maxtrace::Mat3f a;
        std::copy(A.begin() + 9 * i, A.begin() + 9 * i + 9, a.begin());
        const maxtrace::Mat3f r = maxtrace::optimal_rotation(a);
        for (float x : a) std::printf("%a ", static_cast<double>(x));
        std::printf("-> ");
        for (float x : r) std::printf("%a ", static_cast<double>(x));
        std::printf("\n");
    }
    std::printf("float batch paths differing from the single call: %ld of %zu\n", mismatches, 3 * n);
    return mismatches == 0 ? 0 : 1;
}


// --- the trajectory routines ------------------------------------------------------

void print_doubles(const char* tag, const double* x, std::size_t count) {
    std::printf("%s", tag);
    for (std::size_t e = 0; e < count; ++e) std::printf(" %a", x[e]);
    std::printf("\n");
}

int dump_trajectory(int frames) {
    namespace ts = maxtrace::detail::trajectory_sums;
    long mismatches = 0;
    Random g(0x7261636b);
    const std::size_t F = static_cast<std::size_t>(frames);
    for (std::size_t N : {1u, 7u, 8u, 100u, 129u, 1000u, 2053u}) {
        for (double noise : {0.3, 1e-4}) {
            std::vector<double> ref(3 * N), X(3 * N * F), w(N);
            for (double& x : ref) x = 10.0 + g.uniform();
            for (double& x : w) x = 1.0 + g.unit();
            for (std::size_t f = 0; f < F; ++f) {
                const Mat3 R = random_rotation(g);
                for (std::size_t k = 0; k < N; ++k) {
                    for (std::size_t i = 0; i < 3; ++i) {
                        double y = 5.0;
                        for (std::size_t j = 0; j < 3; ++j) y += R[i + 3 * j] * (ref[3 * k + j] - 10.0);
                        X[3 * N * f + 3 * k + i] = y + noise * g.uniform();
                    }
                }
            }
            const std::vector<float> Xf(X.begin(), X.end());
            std::vector<std::size_t> idx;
            for (std::size_t k = 0; k < N; k += 2) idx.push_back(k);
            for (int variant = 0; variant < 3; ++variant) {
                maxtrace::SuperposeOptions o;
                if (variant >= 1) o.weights = w.data();
                if (variant == 2) {
                    o.atom_indices = idx.data();
                    o.selected = idx.size();
                    o.weights = nullptr;
                }
                std::vector<double> r(F), D(F * F), Rs(9 * F), t(3 * F), e(F), moved(3 * N * F);
                std::vector<float> moved_f(3 * N * F);
                maxtrace::rmsd_to_reference(maxtrace::Frames<double>::contiguous(X.data(), F, N), ref.data(), r.data(), o);
                print_doubles("trajectory series", r.data(), F);
                maxtrace::rmsd_to_reference(maxtrace::Frames<float>::contiguous(Xf.data(), F, N), ref.data(), r.data(), o);
                print_doubles("trajectory series_f", r.data(), F);
                maxtrace::rmsd_matrix(maxtrace::Frames<float>::contiguous(Xf.data(), F, N), D.data(), o);
                print_doubles("trajectory matrix_f", D.data(), F * F);
                maxtrace::superpose(maxtrace::Frames<double>::contiguous(X.data(), F, N), ref.data(), N,
                                    maxtrace::MutableFrames<double>::contiguous(moved.data(), F, N), Rs.data(), t.data(),
                                    e.data(), o);
                print_doubles("trajectory superpose", moved.data(), std::min<std::size_t>(moved.size(), 300));
                print_doubles("trajectory fit", Rs.data(), Rs.size());
                maxtrace::superpose(maxtrace::Frames<float>::contiguous(Xf.data(), F, N), ref.data(), N,
                                    maxtrace::MutableFrames<float>::contiguous(moved_f.data(), F, N), Rs.data(),
                                    t.data(), e.data(), o);
                std::vector<double> widened(moved_f.begin(), moved_f.begin() + std::min<std::size_t>(moved_f.size(), 300));
                print_doubles("trajectory superpose_f", widened.data(), widened.size());
            }
            // Every build of the pass against the portable one.
            const std::size_t m = ts::padded(N);
            std::vector<double> planes(3 * m, 0.0), wp(m, 0.0);
            for (std::size_t k = 0; k < N; ++k) {
                wp[k] = w[k];
                for (std::size_t i = 0; i < 3; ++i) planes[i * m + k] = ref[3 * k + i];
            }
            for (const double* wq : {static_cast<const double*>(nullptr), static_cast<const double*>(wp.data())}) {
                const ts::Partner q{planes.data(), planes.data() + m, planes.data() + 2 * m, wq};
                const double* P = X.data();
                ts::Sums base, other;
                ts::frame_sums(maxtrace::detail::Target::portable, P, P, q, N, base);
                ts::frame_sums(maxtrace::detail::Target::portable, Xf.data(), P, q, N, other);
                for (maxtrace::detail::Target path : {maxtrace::detail::Target::avx2, maxtrace::detail::Target::avx512}) {
                    if (path == maxtrace::detail::Target::avx512 && ts::best_path() != maxtrace::detail::Target::avx512) continue;
                    if (path == maxtrace::detail::Target::avx2 && ts::best_path() == maxtrace::detail::Target::portable) continue;
                    ts::Sums s;
                    ts::frame_sums(path, P, P, q, N, s);
                    if (std::memcmp(&s, &base, sizeof s) != 0) ++mismatches;
                }
            }
        }
    }
    std::printf("trajectory pass builds differing from the portable one: %ld\n", mismatches);
    return mismatches == 0 ? 0 : 1;
}

// --- the Octave tests' reference cases ------------------------------------------

double determinant_of(const Mat3& A) {
    return A[0] * (A[4] * A[8] - A[5] * A[7]) - A[3] * (A[1] * A[8] - A[2] * A[7]) +
           A[6] * (A[1] * A[5] - A[2] * A[4]);
}

// Dense with det < 0: a dense matrix with its first column negated if needed.
Mat3 negative_det(Random& g) {
    Mat3 A = random_dense(g, 2.0);
    if (determinant_of(A) > 0)
        for (int i = 0; i < 3; ++i) A[i] = -A[i];
    return A;
}

std::vector<Mat3> reference_matrices() {
    Random g(20240917);
    std::vector<Mat3> all = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},      // zero: symmetric, R = I
        {1, 0, 0, 0, 1, 0, 0, 0, 1},      // identity
        {1, 0, 0, 0, -1, 0, 0, 0, -1},    // symmetric, R a half-turn
        {-1, 0, 0, 0, -1, 0, 0, 0, -1},   // -I
        {0, 1, 0, -1, 0, 0, 0, 0, 1},     // a quarter-turn
        {1, 0, 0, 0, 1, 0, 0, 0, -1},     // a reflection
        {2, 1, 0, 0, 2, 1, 0, 0, 2},      // Jordan-like, non-symmetric
    };
    for (int k = 0; k < 24; ++k) all.push_back(random_dense(g, 2.0));
    for (int k = 0; k < 16; ++k) all.push_back(maxtrace_support::plus_noise(g, random_rotation(g), 1e-3));
    for (int k = 0; k < 12; ++k) all.push_back(negative_det(g));
    for (int k = 0; k < 8; ++k) all.push_back(maxtrace_support::random_symmetric(g, 2.0));
    for (int k = 0; k < 6; ++k) all.push_back(random_low_rank(g, 1 + k % 2));
    for (double scale : {1e-3, 0.05, 30.0, 1e6}) {
        for (int k = 0; k < 4; ++k) all.push_back(random_dense(g, 2.0 * scale));
    }
    return all;
}

// Every matrix with Newton first under a generous and a tight limit, the
// singular-value path, another Newton selector, and limits <= 0 (which act
// as 1).
int write_reference_cases(const char* path) {
    constexpr int settings[][2] = {{0, 50}, {1, 50}, {0, 3}, {2, 8}, {-7, 0}, {0, -4}};
    std::FILE* out = std::fopen(path, "w");
    if (!out) {
        std::perror(path);
        return 1;
    }
    for (const Mat3& input : reference_matrices()) {
        for (const auto& setting : settings) {
            const maxtrace::Result result = maxtrace::solve(input, setting[0], setting[1]);
            std::fprintf(out, "%d %d", setting[0], setting[1]);
            for (double a : input) std::fprintf(out, " %.17g", a);
            for (double r : result.R) std::fprintf(out, " %.17g", r);
            std::fprintf(out, " %d\n", result.info);
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

// --- answers for the Python tests ------------------------------------------------

double read_number(std::istream& in) {
    std::string token;
    if (!(in >> token)) throw std::runtime_error("missing number");
    return std::strtod(token.c_str(), nullptr);
}

void answer_solve(std::istream& in) {
    int method = 0, maxit = 0;
    in >> method >> maxit;
    Mat3 A;
    for (double& a : A) a = read_number(in);
    const maxtrace::Result r = maxtrace::solve(A, method, maxit);
    const Mat3 o = maxtrace::optimal_rotation(A);
    std::printf("%d", r.info);
    print_values(r.R.data(), 9);
    print_values(o.data(), 9);
    std::printf("\n");
}

void answer_align(std::istream& in) {
    std::size_t n = 0;
    int weighted = 0;
    in >> n >> weighted;
    std::vector<double> P(3 * n), Q(3 * n), w(weighted ? n : 0);
    for (double& x : P) x = read_number(in);
    for (double& x : Q) x = read_number(in);
    for (double& x : w) x = read_number(in);
    double R[9], t[3], rmsd = 0.0;
    const int rc = maxtrace_align(P.data(), Q.data(), weighted ? w.data() : nullptr, n, R, t, &rmsd);
    std::printf("%d", rc);
    print_values(R, 9);
    print_values(t, 3);
    print_values(&rmsd, 1);
    std::printf("\n");
}

int answer_lines(const std::string& mode) {
    std::string line;
    try {
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            std::istringstream in(line);
            if (mode == "solve") {
                answer_solve(in);
            } else {
                answer_align(in);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "maxtrace_dump %s: %s\n", mode.c_str(), e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The harness's own arithmetic (scaling the inputs) in the default mode,
    // even in a program linked with -ffast-math, whose start-up code turns on
    // flush-to-zero; the library guards its own calls.
    const maxtrace::detail::DefaultArithmetic default_arithmetic;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "golden" && argc == 2) {
        dump_golden();
        return 0;
    }
    if (mode == "random" && argc <= 3) {
        dump_random(argc == 3 ? std::strtol(argv[2], nullptr, 10) : 120000);
        return 0;
    }
    if (mode == "exact" && argc <= 3) return dump_exact(argc == 3 ? std::atoi(argv[2]) : 100);
    if (mode == "float" && argc <= 3) return dump_float(argc == 3 ? std::atoi(argv[2]) : 20);
    if (mode == "derivative" && argc <= 3) return dump_derivative(argc == 3 ? std::atoi(argv[2]) : 20);
    if (mode == "trajectory" && argc <= 3) return dump_trajectory(argc == 3 ? std::atoi(argv[2]) : 6);
    if (mode == "cases" && argc == 3) return write_reference_cases(argv[2]);
    if ((mode == "solve" || mode == "align") && argc == 2) return answer_lines(mode);
    std::fprintf(stderr,
                 "usage: maxtrace_dump golden | random [count] | exact [per cell] | float [per cell] | derivative [per cell] | trajectory [frames] | cases <file> | solve | align\n");
    return 2;
}
