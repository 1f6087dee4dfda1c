// maxtrace_accuracy: measures how far maxtrace's results are from the exact
// maximiser of trace(R A), over families of random matrices, and prints the
// worst case and the 99.9th percentile of each error as a Markdown table.
//
// The reference is independent of the library and more accurate than double:
// Eigen's JacobiSVD in long double (64-bit significand on x86-64). For
// A = U diag(s1, s2, s3) V^T the maximiser is R* = V diag(1, 1, d) U^T with
// d = sign det(V U^T), since trace(R* A) = trace(diag(1, 1, d) diag(s)) =
// s1 + s2 + d s3, von Neumann's bound for rotations. Every reference is
// checked against that identity, and the run fails if one is not a rotation
// to long-double precision.
//
// Errors, each evaluated in long double on the double results:
//   orthogonality  max|R^T R - I|
//   determinant    |det R - 1|
//   shortfall      (s1 + s2 + d s3 - trace(R A)) / ||A||_F
//   distance       max|R - R*|, only where R* is unique: not where
//                  s2 + d s3 <= 1e-6 s1 (a tie: a whole circle of maximisers)
//
// The matrices are the tests' families (tests/support/families.hpp) drawn
// from the tests' generator (tests/support/random.hpp, splitmix64 on raw
// 64-bit draws), so a seed gives the same matrices on every platform and with
// any number of threads (matrix i of a family has its own stream); the
// reference and the errors are the tests' independent checks
// (tests/support/checks.hpp).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "maxtrace/maxtrace.hpp"
#include "certified/driver.hpp"
#include "certified/trusted_range.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/families.hpp"
#include "tests/support/random.hpp"

namespace {

using maxtrace::Mat3;
using maxtrace_support::mix64;
using maxtrace_support::Random;
using maxtrace_support::Real;
using RealMat = maxtrace_support::RealMatrix;

// The bounds the library documents for every finite A: a rotation within 1e-6
// and a trace within 1e-6 ||A||_F of the optimum (maxtrace certifies every
// result against the optimum; optimal_rotation is far inside it).
constexpr double documented_bound = 1e-6;

// A tie: s2 + d s3 at most this fraction of s1 leaves the maximiser undetermined
// (to double precision) along a circle, and the distance is not reported.
constexpr Real tie_fraction = 1e-6L;

int at(int i, int j) { return i + 3 * j; }  // from 0 here

// ----------------------------------------------------------------- families

// The tests' families (tests/support/families.hpp, accuracy_families()), each
// drawn with largest |entry| 1, and what the table says of them.
struct Family {
    maxtrace_support::Family family;
    const char* name;
    const char* description;
};

const Family families[] = {
    {maxtrace_support::Family::dense, "dense", "entries uniform in [-1, 1]"},
    {maxtrace_support::Family::gaussian, "gaussian", "entries standard normal"},
    {maxtrace_support::Family::near_rotation, "near_rotation", "uniform rotation + noise uniform in [-1e-3, 1e-3]"},
    {maxtrace_support::Family::near_rotation_1em8, "near_rotation_1e-8",
     "uniform rotation + noise uniform in [-1e-8, 1e-8]"},
    {maxtrace_support::Family::deformation_gradient, "deformation",
     "turn by at most 0.1 rad times (I + noise uniform in [-0.05, 0.05])"},
    {maxtrace_support::Family::dense_det_negative, "det_negative", "dense with the first column negated where det > 0"},
    {maxtrace_support::Family::nearly_rank_one, "near_rank_one",
     "a b^T (a, b uniform in [-1, 1]^3) + e N, N uniform in [-1, 1], e from 1e-15 to 1e-3"},
    {maxtrace_support::Family::nearly_rank_two, "near_rank_two",
     "[a, b, p a + q b] (a, b uniform in [-1, 1]^3, p, q in [-1, 1]) + e N, e from 1e-8 to 1e-2"},
};
constexpr int family_count = static_cast<int>(sizeof families / sizeof families[0]);

// Matrix i of family f has its own stream, so the set does not depend on the
// number of threads.
Random stream(std::uint64_t seed, int f, std::uint64_t i) {
    const std::uint64_t key = mix64(seed ^ mix64(0xACC0000000000000ull + static_cast<std::uint64_t>(f)));
    return Random(mix64(key + i * 0xD1B54A32D192ED03ull));
}

// ----------------------------------------------------------------- routines

struct Routine {
    const char* name;
    Mat3 (*solve)(const Mat3&, int&);
    int method;  ///< maxtrace's method, or -1 for optimal_rotation
};

// Whether maxtrace's certificate replaced the result of its paths: the path's
// own R on the copy the public routine solves (2^k A with largest entry in
// [4, 8) outside [0.75, 8)) differs from the R returned, or the path stopped.
bool replaced_by_certificate(const Mat3& A, int method, const Mat3& R) {
    double largest = 0.0;
    for (double a : A) largest = std::max(largest, std::fabs(a));
    Mat3 work = A;
    const int k = maxtrace::detail::trusted_range_exponent(largest);
    maxtrace::detail::scale_by_power_of_two(A.data(), 9, k, work.data());
    Mat3 path_R;
    int info = 0;
    try {
        maxtrace::detail::solve_unscaled(work, path_R, method, 50, info);
    } catch (const maxtrace::stop_error&) {
        return true;
    }
    return std::memcmp(path_R.data(), R.data(), sizeof R) != 0;
}

const Routine routines[] = {
    {"maxtrace, method 0 (maxit 50)",
     [](const Mat3& A, int& info) {
         Mat3 a = A, R;
         maxtrace::maxtrace(a, R, 0, 50, info);
         return R;
     },
     0},
    {"maxtrace, method 1",
     [](const Mat3& A, int& info) {
         Mat3 a = A, R;
         maxtrace::maxtrace(a, R, 1, 50, info);
         return R;
     },
     1},
    {"optimal_rotation",
     [](const Mat3& A, int& info) {
         info = 0;
         return maxtrace::optimal_rotation(A);
     },
     -1},
};
constexpr int routine_count = static_cast<int>(sizeof routines / sizeof routines[0]);

// ---------------------------------------------------------------- reference

struct Reference {
    RealMat A;       // the input, exactly
    RealMat R;       // the maximiser V diag(1, 1, d) U^T
    Real sigma[3];   // singular values, descending
    Real optimum;    // s1 + s2 + d s3
    Real norm;       // ||A||_F
    bool unique;     // s2 + d s3 > tie_fraction s1
    Real self_check; // |trace(R A) - optimum| / ||A||_F + max|R^T R - I| + |det R - 1|
};

using maxtrace_support::orthogonality_error;
using maxtrace_support::trace_of_product;

Reference reference(const Mat3& A) {
    const maxtrace_support::TraceOptimum t = maxtrace_support::trace_optimum_of(A);
    Reference ref;
    ref.A = maxtrace_support::to_real(A);
    ref.R = t.maximiser;
    for (int k = 0; k < 3; ++k) ref.sigma[k] = t.sigma[k];
    ref.optimum = t.value;
    ref.norm = t.norm;
    ref.unique = ref.sigma[1] + t.sign * ref.sigma[2] > tie_fraction * ref.sigma[0];
    ref.self_check = std::fabs(trace_of_product(ref.R, ref.A) - ref.optimum) / ref.norm +
                     orthogonality_error(ref.R) + std::fabs(maxtrace_support::determinant(ref.R) - 1);
    return ref;
}

// ------------------------------------------------------------- measurement

enum Measure { orthogonality, determinant_error, shortfall, distance, measure_count };
const char* const measure_names[measure_count] = {"max\\|RᵀR − I\\|", "\\|det R − 1\\|", "shortfall / ‖A‖_F",
                                                  "max\\|R − R*\\|"};

struct Errors {
    double value[measure_count];
    bool beyond_documented;  // outside the bounds the library documents
    bool minus_ten;          // info == -10
};

Errors measure(const Reference& ref, const Mat3& Rd, int info) {
    RealMat R;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) R(i, j) = Rd[at(i, j)];
    Errors e;
    const bool finite = R.allFinite();
    e.value[orthogonality] = finite ? static_cast<double>(orthogonality_error(R)) : INFINITY;
    e.value[determinant_error] = finite ? static_cast<double>(std::fabs(maxtrace_support::determinant(R) - 1)) : INFINITY;
    e.value[shortfall] = finite ? static_cast<double>((ref.optimum - trace_of_product(R, ref.A)) / ref.norm) : INFINITY;
    e.value[distance] = !ref.unique ? NAN : finite ? static_cast<double>((R - ref.R).cwiseAbs().maxCoeff()) : INFINITY;
    e.beyond_documented = !(e.value[orthogonality] <= documented_bound &&
                            e.value[determinant_error] <= documented_bound && e.value[shortfall] <= documented_bound);
    e.minus_ten = info == -10;
    return e;
}

struct Summary {
    double worst[measure_count];
    double p999[measure_count];
    std::size_t ties = 0;       // matrices without a unique maximiser
    std::size_t beyond = 0;     // results outside the documented bounds
    std::size_t minus_ten = 0;  // info == -10
    std::size_t replaced = 0;   // results of the paths the certificate replaced
    std::size_t worst_index = 0;  // matrix with the largest shortfall
};

// The 99.9th percentile: the smallest value that at least 99.9 % of the
// results do not exceed (rank ceil(0.999 n) in ascending order).
double percentile_999(std::vector<double>& v) {
    if (v.empty()) return NAN;
    const std::size_t rank = (v.size() * 999 + 999) / 1000;  // ceil(0.999 n), >= 1
    std::nth_element(v.begin(), v.begin() + (rank - 1), v.end());
    return v[rank - 1];
}

struct Options {
    std::size_t count = 1000000;
    std::uint64_t seed = maxtrace_support::default_seed;
    unsigned threads = 4;
    bool check = false;
    bool show_worst = false;
};

void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--count N] [--seed S] [--threads T] [--check] [--show-worst]\n"
                 "  --count N     matrices per family (default 1000000)\n"
                 "  --seed S      seed of the matrices (default 20261222)\n"
                 "  --threads T   worker threads (default 4)\n"
                 "  --check       exit 1 if a result lies outside the documented bounds\n"
                 "  --show-worst  print the matrix of largest shortfall per family and routine\n",
                 program);
}

bool parse(int argc, char** argv, Options& o) {
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const bool has_value = k + 1 < argc;
        if (arg == "--count" && has_value) {
            o.count = std::strtoull(argv[++k], nullptr, 10);
        } else if (arg == "--seed" && has_value) {
            o.seed = std::strtoull(argv[++k], nullptr, 10);
        } else if (arg == "--threads" && has_value) {
            o.threads = static_cast<unsigned>(std::strtoul(argv[++k], nullptr, 10));
        } else if (arg == "--check") {
            o.check = true;
        } else if (arg == "--show-worst") {
            o.show_worst = true;
        } else {
            return false;
        }
    }
    return o.count > 0 && o.threads > 0;
}

void print_matrix_hex(const Mat3& A) {
    for (int i = 0; i < 3; ++i)
        std::printf("    [%a, %a, %a]\n", A[at(i, 0)], A[at(i, 1)], A[at(i, 2)]);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage(argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::printf("maxtrace accuracy: %zu matrices per family, seed %llu, %u threads\n", o.count,
                static_cast<unsigned long long>(o.seed), o.threads);
    std::printf("reference: Eigen JacobiSVD in long double (%d-bit significand)\n\n",
                std::numeric_limits<Real>::digits);

    // summaries[routine][family]
    std::vector<std::vector<Summary>> summaries(routine_count, std::vector<Summary>(family_count));
    Real worst_self_check = 0;
    std::size_t total_ties = 0;

    for (int f = 0; f < family_count; ++f) {
        // values[routine][measure][matrix]
        std::vector<std::vector<std::vector<double>>> values(
            routine_count, std::vector<std::vector<double>>(measure_count, std::vector<double>(o.count)));
        std::vector<std::vector<char>> beyond(routine_count, std::vector<char>(o.count));
        std::vector<std::vector<char>> minus_ten(routine_count, std::vector<char>(o.count));
        std::vector<std::vector<char>> replaced(routine_count, std::vector<char>(o.count));
        std::vector<char> tie(o.count);
        std::vector<Real> self_check(o.threads, 0);

        auto work = [&](unsigned t) {
            const std::size_t begin = o.count * t / o.threads, end = o.count * (t + 1) / o.threads;
            for (std::size_t i = begin; i < end; ++i) {
                Random g = stream(o.seed, f, i);
                const Mat3 A = maxtrace_support::draw(families[f].family, g);
                const Reference ref = reference(A);
                self_check[t] = std::max(self_check[t], ref.self_check);
                tie[i] = !ref.unique;
                for (int r = 0; r < routine_count; ++r) {
                    int info = 0;
                    const Mat3 R = routines[r].solve(A, info);
                    const Errors e = measure(ref, R, info);
                    for (int m = 0; m < measure_count; ++m) values[r][m][i] = e.value[m];
                    beyond[r][i] = e.beyond_documented;
                    minus_ten[r][i] = e.minus_ten;
                    replaced[r][i] = routines[r].method >= 0 && replaced_by_certificate(A, routines[r].method, R);
                }
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < o.threads; ++t) pool.emplace_back(work, t);
        work(0);
        for (std::thread& th : pool) th.join();
        for (Real s : self_check) worst_self_check = std::max(worst_self_check, s);

        std::size_t ties = 0;
        for (char c : tie) ties += c;
        total_ties += ties;
        for (int r = 0; r < routine_count; ++r) {
            Summary& s = summaries[r][f];
            s.ties = ties;
            for (std::size_t i = 0; i < o.count; ++i) {
                s.beyond += beyond[r][i];
                s.minus_ten += minus_ten[r][i];
                s.replaced += replaced[r][i];
            }
            const std::vector<double>& sf = values[r][shortfall];
            s.worst_index = static_cast<std::size_t>(std::max_element(sf.begin(), sf.end()) - sf.begin());
            for (int m = 0; m < measure_count; ++m) {
                std::vector<double> v;
                v.reserve(o.count);
                for (double x : values[r][m])
                    if (!std::isnan(x)) v.push_back(x);
                s.worst[m] = v.empty() ? NAN : *std::max_element(v.begin(), v.end());
                s.p999[m] = percentile_999(v);
            }
        }
    }

    std::size_t total_beyond = 0;
    for (int r = 0; r < routine_count; ++r) {
        std::printf("### %s\n\n", routines[r].name);
        std::printf("| family |");
        for (int m = 0; m < measure_count; ++m) std::printf(" %s worst | %s 99.9%% |", measure_names[m], measure_names[m]);
        std::printf(" info −10 | replaced | outside 1e-6 |\n|---|");
        for (int m = 0; m < measure_count; ++m) std::printf("---:|---:|");
        std::printf("---:|---:|---:|\n");
        for (int f = 0; f < family_count; ++f) {
            const Summary& s = summaries[r][f];
            std::printf("| %s |", families[f].name);
            for (int m = 0; m < measure_count; ++m) {
                if (std::isnan(s.worst[m]))
                    std::printf(" n/a | n/a |");
                else
                    std::printf(" %.2e | %.2e |", s.worst[m], s.p999[m]);
            }
            if (routines[r].method >= 0)
                std::printf(" %zu | %zu (%.3g%%) | %zu |\n", s.minus_ten, s.replaced, 100.0 * s.replaced / o.count, s.beyond);
            else
                std::printf(" %zu | n/a | %zu |\n", s.minus_ten, s.beyond);
            total_beyond += s.beyond;
        }
        std::printf("\n");
    }

    std::printf("Families (%zu matrices each):\n\n", o.count);
    for (int f = 0; f < family_count; ++f)
        std::printf("- %s: %s; maximiser not unique (distance not measured): %zu\n", families[f].name,
                    families[f].description, summaries[0][f].ties);
    std::printf("\nshortfall = (s1 + s2 + d s3 - trace(R A)) / ||A||_F, d = sign det(V U^T); a negative value is "
                "rounding below the measurement's own precision.\n");
    std::printf("outside 1e-6: results with max|R^T R - I| or |det R - 1| above 1e-6, or a shortfall above "
                "1e-6.\nreplaced: results of maxtrace's paths that the certificate replaced by optimal_rotation "
                "(the path's own R on the solved copy differs from the R returned, or the path stopped).\n");
    std::printf("reference self-check (|trace(R* A) - optimum| / ||A||_F + max|R*^T R* - I| + |det R* - 1|), "
                "worst: %.2Le\n",
                worst_self_check);

    if (o.show_worst) {
        std::printf("\nmatrices of largest shortfall (hex, by rows):\n");
        for (int r = 0; r < routine_count; ++r) {
            for (int f = 0; f < family_count; ++f) {
                Random g = stream(o.seed, f, summaries[r][f].worst_index);
                const Mat3 A = maxtrace_support::draw(families[f].family, g);
                std::printf("- %s, %s, matrix %zu, shortfall %.3e:\n", routines[r].name, families[f].name,
                            summaries[r][f].worst_index, summaries[r][f].worst[shortfall]);
                print_matrix_hex(A);
            }
        }
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\ntime: %.1f s\n", seconds);
    (void)total_ties;

    // The reference must be a rotation attaining the optimum to long-double
    // precision, or the table measures nothing.
    if (!(worst_self_check < 1e-15L)) {
        std::printf("FAILED: the long-double reference is not accurate enough\n");
        return 3;
    }
    if (o.check && total_beyond > 0) {
        std::printf("FAILED: %zu results outside the documented bounds\n", total_beyond);
        return 1;
    }
    return 0;
}
