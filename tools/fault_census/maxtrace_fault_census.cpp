// Fault census: how often the unscaled algorithm and maxtrace() return a
// plainly wrong result, per family of matrices, scale and method.
//
//   maxtrace_fault_census [matrices per cell, default 1000]
//
// (the seed comes from MAXTRACE_SEED, as for the tests; the matrices are
// those of the robustness suite, tests/robust, which uses the first 200 of
// each cell.)
//
// A result is a fault when an exception escapes (a stop), R is not finite,
// max|R^T R - I| or |det R - 1| exceeds 1e-6, or trace(R A) falls short of the
// maximum by more than the allowance of soundness.hpp.
//
// "Before" is detail::solve_unscaled on A as given; "after" is maxtrace().
//
// Polished: maxtrace() solves the exact copy 2^k A (k = 0 inside [0.75, 8)) and
// polishes that raw result when it misses the rotation bound. The census
// rebuilds the raw result by calling solve_unscaled on 2^k A itself, and counts
// a result as polished when maxtrace's R differs from it in any bit. As a
// cross-check it also counts the raw results that miss the bound by its own
// measure of the errors (which sums R^T R in its own order, so the two counts
// may differ for a result within a few ulps of the bound).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "certified/driver.hpp"
#include "tests/support/families.hpp"
#include "tests/support/matrices.hpp"
#include "tests/support/soundness.hpp"

namespace {

using maxtrace::Mat3;
using maxtrace_support::bit_equal;
using maxtrace_support::scaled;
using namespace robust;

constexpr int newton_limit = 50;

using Solver = void (*)(Mat3&, Mat3&, const int&, const int&, int&);

struct Outcome {
    Mat3 R{};
    int info = 0;
    bool threw = false;
};

Outcome solve(Solver solver, const Mat3& input, int method) {
    Outcome o;
    Mat3 A = input;
    o.R.fill(NAN);
    try {
        solver(A, o.R, method, newton_limit, o.info);
    } catch (...) {
        o.threw = true;
    }
    return o;
}

enum Fault { none, stop, non_finite, not_rotation, short_trace, fault_kinds };
const char* const fault_names[fault_kinds] = {"none", "stop", "non-finite R", "not a rotation", "trace short"};

Fault classify(const Mat3& A, const Outcome& o) {
    if (o.threw) return stop;
    if (!all_finite(o.R)) return non_finite;
    const Assessment a = assess(A, o.R);
    if (!is_rotation(a)) return not_rotation;
    if (!(a.shortfall <= a.allowance)) return short_trace;
    return none;
}

Mat3 exact_multiple(const Mat3& A, int k) {
    Mat3 B;
    for (int i = 0; i < 9; ++i) B[i] = std::ldexp(A[i], k);
    return B;
}

struct Cell {
    int faults_before[2] = {0, 0};
    int faults_after[2] = {0, 0};
    int polished[2] = {0, 0};
};

struct Totals {
    long matrices = 0;
    long faults_before[fault_kinds] = {};
    long faults_after[fault_kinds] = {};
    long polished_by_bits = 0;
    long polished_by_bound = 0;
    long disagreements = 0;
    std::vector<double> orthogonality_after;
    std::vector<double> orthogonality_polished;
    double worst_determinant_after = 0.0;
    double worst_shortfall_ratio = 0.0;  // shortfall / allowance, after
    std::string worst_shortfall_where;
    Mat3 worst_shortfall_A{};
    double worst_orthogonality = 0.0;
    std::string worst_orthogonality_where;
    Mat3 worst_orthogonality_A{};
};

void print_matrix_hex(const char* label, const Mat3& M) {
    std::printf("    %s = {", label);
    for (int k = 0; k < 9; ++k) std::printf("%s%a", k ? ", " : "", M[k]);
    std::printf("}  (column-major)\n");
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void print_distribution(const char* label, const std::vector<double>& values) {
    std::printf("%s (%zu results):\n", label, values.size());
    if (values.empty()) return;
    for (double p : {0.5, 0.9, 0.99, 0.999, 0.9999})
        std::printf("  %7.3f%%  %.3g\n", 100.0 * p, percentile(values, p));
    std::printf("  max       %.3g\n", *std::max_element(values.begin(), values.end()));
    // Counts per decade, so that the shape of the distribution shows.
    int decades[20] = {};
    for (double v : values) {
        const int d = v > 0.0 ? std::clamp(static_cast<int>(std::floor(std::log10(v))) + 20, 0, 19) : 0;
        ++decades[d];
    }
    for (int d = 0; d < 20; ++d)
        if (decades[d]) std::printf("  [1e%d, 1e%d)%s %d\n", d - 20, d - 19, d == 0 ? " or 0" : "", decades[d]);
}

}  // namespace

int main(int argc, char** argv) {
    const int per_cell = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const std::uint64_t seed = maxtrace_support::test_seed();
    const auto& families = all_families();
    const auto& scales = all_scales();

    std::printf("fault census: %d matrices per family, scale and method, seed %llu, maxit %d\n", per_cell,
                static_cast<unsigned long long>(seed), newton_limit);
    std::printf("faults before (solve_unscaled) and after (maxtrace), method 0 / method 1; %% polished after\n\n");
    std::printf("%-17s %-10s %8s %8s   %8s %8s   %9s %9s\n", "family", "scale", "before0", "before1", "after0",
                "after1", "polish0%", "polish1%");

    Totals totals;
    std::vector<std::string> after_examples;
    for (std::size_t f = 0; f < families.size(); ++f) {
        int family_before[2] = {0, 0}, family_after[2] = {0, 0};
        bool example_shown[fault_kinds] = {};
        for (std::size_t s = 0; s < scales.size(); ++s) {
            Random random = cell_random(seed, static_cast<int>(f), static_cast<int>(s));
            Cell cell;
            for (int n = 0; n < per_cell; ++n) {
                const Mat3 A = scaled(draw(families[f].family, random), scales[s].value);
                const Mat3 trusted = exact_multiple(A, trusted_range_exponent(A));
                for (int method : {0, 1}) {
                    ++totals.matrices;
                    const Outcome before = solve(maxtrace::detail::solve_unscaled, A, method);
                    const Outcome after = solve(maxtrace::maxtrace, A, method);
                    const Outcome raw = solve(maxtrace::detail::solve_unscaled, trusted, method);

                    const Fault fb = classify(A, before);
                    const Fault fa = classify(A, after);
                    ++totals.faults_before[fb];
                    ++totals.faults_after[fa];
                    if (fb != none) {
                        ++cell.faults_before[method];
                        ++family_before[method];
                        if (!example_shown[fb]) {
                            example_shown[fb] = true;
                            std::printf("  first fault before in %s: %s at scale %s, method %d, matrix %d\n",
                                        families[f].name, fault_names[fb], scales[s].name, method, n);
                            print_matrix_hex("A", A);
                        }
                    }
                    if (fa != none) {
                        ++cell.faults_after[method];
                        ++family_after[method];
                        char text[160];
                        std::snprintf(text, sizeof text, "%s at scale %s, method %d, matrix %d: %s",
                                      families[f].name, scales[s].name, method, n, fault_names[fa]);
                        after_examples.push_back(text);
                        if (after_examples.size() <= 10) {
                            std::printf("  FAULT AFTER: %s\n", text);
                            print_matrix_hex("A", A);
                            print_matrix_hex("R", after.R);
                        }
                    }

                    const bool by_bits = raw.threw || !bit_equal(after.R, raw.R);
                    const bool by_bound = raw.threw || !(orthogonality_error(raw.R) <= rotation_bound &&
                                                         determinant_error(raw.R) <= rotation_bound);
                    cell.polished[method] += by_bits;
                    totals.polished_by_bits += by_bits;
                    totals.polished_by_bound += by_bound;
                    totals.disagreements += by_bits != by_bound;

                    if (all_finite(after.R)) {
                        const Assessment a = assess(A, after.R);
                        totals.orthogonality_after.push_back(a.orthogonality);
                        if (by_bits) totals.orthogonality_polished.push_back(a.orthogonality);
                        totals.worst_determinant_after = std::max(totals.worst_determinant_after, a.determinant);
                        char where[160];
                        std::snprintf(where, sizeof where, "%s at scale %s, method %d, matrix %d",
                                      families[f].name, scales[s].name, method, n);
                        if (a.allowance > 0.0 && a.shortfall / a.allowance > totals.worst_shortfall_ratio) {
                            totals.worst_shortfall_ratio = a.shortfall / a.allowance;
                            totals.worst_shortfall_where = where;
                            totals.worst_shortfall_A = A;
                        }
                        if (a.orthogonality > totals.worst_orthogonality) {
                            totals.worst_orthogonality = a.orthogonality;
                            totals.worst_orthogonality_where = where;
                            totals.worst_orthogonality_A = A;
                        }
                    }
                }
            }
            std::printf("%-17s %-10s %8d %8d   %8d %8d   %9.2f %9.2f\n", families[f].name, scales[s].name,
                        cell.faults_before[0], cell.faults_before[1], cell.faults_after[0], cell.faults_after[1],
                        100.0 * cell.polished[0] / per_cell, 100.0 * cell.polished[1] / per_cell);
        }
        std::printf("%-17s %-10s %8d %8d   %8d %8d\n\n", families[f].name, "all", family_before[0],
                    family_before[1], family_after[0], family_after[1]);
    }

    std::printf("results: %ld (matrices x methods)\n", totals.matrices);
    std::printf("%-16s %10s %10s\n", "fault", "before", "after");
    for (int k = 1; k < fault_kinds; ++k)
        std::printf("%-16s %10ld %10ld\n", fault_names[k], totals.faults_before[k], totals.faults_after[k]);
    long before = 0, after = 0;
    for (int k = 1; k < fault_kinds; ++k) {
        before += totals.faults_before[k];
        after += totals.faults_after[k];
    }
    std::printf("%-16s %10ld %10ld\n\n", "all faults", before, after);

    const double total = static_cast<double>(totals.matrices);
    std::printf("polished (R differs from solve_unscaled on 2^k A): %ld = %.3f%%\n", totals.polished_by_bits,
                100.0 * static_cast<double>(totals.polished_by_bits) / total);
    std::printf("raw result misses the bound (own measure):          %ld = %.3f%%  (%ld disagreements)\n\n",
                totals.polished_by_bound, 100.0 * static_cast<double>(totals.polished_by_bound) / total,
                totals.disagreements);

    print_distribution("max|R^T R - I| after", totals.orthogonality_after);
    print_distribution("max|R^T R - I| of the polished results", totals.orthogonality_polished);
    std::printf("largest |det R - 1| after: %.3g\n", totals.worst_determinant_after);
    std::printf("largest max|R^T R - I| after: %.3g, %s\n", totals.worst_orthogonality,
                totals.worst_orthogonality_where.c_str());
    print_matrix_hex("A", totals.worst_orthogonality_A);
    std::printf("largest trace shortfall / allowance after: %.3g, %s\n", totals.worst_shortfall_ratio,
                totals.worst_shortfall_where.c_str());
    print_matrix_hex("A", totals.worst_shortfall_A);
    return after == 0 ? 0 : 1;
}
