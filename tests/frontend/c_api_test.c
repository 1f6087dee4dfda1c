/* The C interface, compiled as C99: a C program calls maxtrace_solve and
 * maxtrace_solve_batch as a user would and checks what it gets back.
 *
 * A maximiser R of trace(R*A) over the rotations is characterised by
 * R^T R = I, det R = 1, S = R*A symmetric and trace(S)*I - S positive
 * semidefinite. These four properties are checked directly, so the test does
 * not lean on the library's own arithmetic; a few matrices whose maximiser is
 * known in closed form are checked against it as well.
 *
 * Exit status 0 when every check holds, 1 otherwise; each failure is printed.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "maxtrace/maxtrace.h"
#include "maxtrace/trajectory.h"

#define AT(i, j) (((i) - 1) + 3 * ((j) - 1))

static int failures = 0;

static void fail(const char *name, const char *what) {
    printf("FAIL %s: %s\n", name, what);
    ++failures;
}

static void product(const double X[9], const double Y[9], double C[9]) {
    int i, j, k;
    for (j = 1; j <= 3; ++j)
        for (i = 1; i <= 3; ++i) {
            double c = 0.0;
            for (k = 1; k <= 3; ++k) c += X[AT(i, k)] * Y[AT(k, j)];
            C[AT(i, j)] = c;
        }
}

static double det3(const double Y[9]) {
    return Y[AT(1, 1)] * (Y[AT(2, 2)] * Y[AT(3, 3)] - Y[AT(2, 3)] * Y[AT(3, 2)]) -
           Y[AT(1, 2)] * (Y[AT(2, 1)] * Y[AT(3, 3)] - Y[AT(2, 3)] * Y[AT(3, 1)]) +
           Y[AT(1, 3)] * (Y[AT(2, 1)] * Y[AT(3, 2)] - Y[AT(2, 2)] * Y[AT(3, 1)]);
}

static double largest_magnitude(const double A[9]) {
    double m = 0.0;
    int k;
    for (k = 0; k < 9; ++k) m = fmax(m, fabs(A[k]));
    return m;
}

/* Checks that R is a rotation maximising trace(R*A). The maximiser of A and
 * of c*A (c > 0) is the same, so the optimality conditions are checked on A
 * divided by its largest entry, with absolute tolerances. R*A is symmetric to
 * rounding on the closed-form paths; Newton's iteration stops once the
 * asymmetry of its (scaled) iterate is below 1e-5, which for A normalised so
 * leaves at most about 3e-5. */
static void check_maximiser(const char *name, const double A[9], const double R[9], int info) {
    const double symmetry_tol = info > 0 ? 3e-5 : 1e-9;
    double An[9], S[9], RtR[9], Rt[9], P[9];
    double scale = largest_magnitude(A), orth = 0.0, asym = 0.0, trace;
    const double tol = 1e-12;
    int i, j, k;
    if (scale == 0.0) scale = 1.0;
    for (k = 0; k < 9; ++k) An[k] = A[k] / scale;
    for (j = 1; j <= 3; ++j)
        for (i = 1; i <= 3; ++i) Rt[AT(i, j)] = R[AT(j, i)];
    product(Rt, R, RtR);
    for (j = 1; j <= 3; ++j)
        for (i = 1; i <= 3; ++i) orth = fmax(orth, fabs(RtR[AT(i, j)] - (i == j ? 1.0 : 0.0)));
    if (!(orth <= tol)) fail(name, "R^T R differs from I by more than 1e-12");
    if (!(fabs(det3(R) - 1.0) <= tol)) fail(name, "det R differs from 1 by more than 1e-12");

    product(R, An, S);
    for (j = 1; j <= 3; ++j)
        for (i = 1; i < j; ++i) asym = fmax(asym, fabs(S[AT(i, j)] - S[AT(j, i)]));
    if (!(asym <= symmetry_tol)) fail(name, "R*A is not symmetric");

    /* P = trace(S) I - S (symmetrised): its principal minors must not be
     * negative beyond rounding. */
    trace = S[AT(1, 1)] + S[AT(2, 2)] + S[AT(3, 3)];
    for (j = 1; j <= 3; ++j)
        for (i = 1; i <= 3; ++i) P[AT(i, j)] = -0.5 * (S[AT(i, j)] + S[AT(j, i)]);
    for (i = 1; i <= 3; ++i) P[AT(i, i)] += trace;
    for (i = 1; i <= 3; ++i)
        if (!(P[AT(i, i)] >= -symmetry_tol)) fail(name, "trace(S) I - S has a negative diagonal entry");
    for (i = 1; i <= 3; ++i) {
        int a = i % 3 + 1, b = (i + 1) % 3 + 1;
        double minor = P[AT(a, a)] * P[AT(b, b)] - P[AT(a, b)] * P[AT(b, a)];
        if (!(minor >= -symmetry_tol)) fail(name, "trace(S) I - S has a negative 2x2 minor");
    }
    if (!(det3(P) >= -symmetry_tol)) fail(name, "trace(S) I - S has a negative determinant");
}

static void check_info(const char *name, int info, int symmetric, int method, int maxit) {
    int plausible;
    if (symmetric || method == 1)
        plausible = info == 0;
    else
        plausible = info == -10 || (info >= 1 && info <= (maxit > 1 ? maxit : 1));
    if (!plausible) {
        printf("FAIL %s: info = %d is not a possible status\n", name, info);
        ++failures;
    }
}

static void check_equal(const char *name, const double R[9], const double expected[9], double tol) {
    int k;
    for (k = 0; k < 9; ++k)
        if (!(fabs(R[k] - expected[k]) <= tol)) {
            printf("FAIL %s: R[%d] = %.17g, expected %.17g\n", name, k, R[k], expected[k]);
            ++failures;
        }
}

/* A table of matrices (column-major) covering the three paths. */
struct problem {
    const char *name;
    double A[9];
    int symmetric;
};

#define C30 0.86602540378443864676
static const struct problem problems[] = {
    {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1},
    {"symmetric_needs_half_turn", {2, 0, 0, 0, -1, 0, 0, 0, -1}, 1},
    {"transposed_turn_30_about_z", {C30, -0.5, 0, 0.5, C30, 0, 0, 0, 1}, 0},
    {"general", {0.3, -0.7, 0.2, 0.9, 0.1, -0.4, 0.5, 0.6, -0.2}, 0},
    {"negative_determinant", {1, 0, 0, 2, 1, 0, 0, 0, -1}, 0},
    {"rank_one", {0, 0, 0, 1, 0, 0, 0, 0, 0}, 0},
    {"rank_two", {1, 0, 0, 1, 1, 0, 0, 0, 0}, 0},
    {"tiny", {3e-9, -7e-9, 2e-9, 9e-9, 1e-9, -4e-9, 5e-9, 6e-9, -2e-9}, 0},
    {"huge", {3e200, -7e200, 2e200, 9e200, 1e200, -4e200, 5e200, 6e200, -2e200}, 0},
};
#define NPROBLEMS (sizeof problems / sizeof problems[0])

static void test_single_calls(void) {
    static const int methods[] = {0, 1};
    size_t p;
    int m;
    for (p = 0; p < NPROBLEMS; ++p)
        for (m = 0; m < 2; ++m) {
            double R[9];
            int info = 12345;
            int rc = maxtrace_solve(problems[p].A, R, methods[m], 50, &info);
            char name[96];
            snprintf(name, sizeof name, "%s, method %d", problems[p].name, methods[m]);
            if (rc != MAXTRACE_OK) {
                printf("FAIL %s: return code %d\n", name, rc);
                ++failures;
                continue;
            }
            check_info(name, info, problems[p].symmetric, methods[m], 50);
            check_maximiser(name, problems[p].A, R, info);
        }
}

/* Matrices whose maximiser is known in closed form. */
static void test_known_answers(void) {
    const double half_turn_x[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    const double turn_30_about_z[9] = {C30, 0.5, 0, -0.5, C30, 0, 0, 0, 1};
    double R[9];
    int info;
    maxtrace_solve(problems[1].A, R, 0, 50, &info);
    check_equal("diag(2,-1,-1) gives the half-turn about x", R, half_turn_x, 1e-15);
    maxtrace_solve(problems[2].A, R, 0, 50, &info);
    check_equal("A = G^T gives G, Newton", R, turn_30_about_z, 3e-5);
    maxtrace_solve(problems[2].A, R, 1, 50, &info);
    check_equal("A = G^T gives G, method 1", R, turn_30_about_z, 1e-12);
}

/* The input is not written, and R may be the input array itself. */
static void test_input_untouched_and_aliasing(void) {
    double A[9], copy[9], R[9], in_place[9];
    int info, info_in_place;
    memcpy(A, problems[3].A, sizeof A);
    memcpy(copy, A, sizeof A);
    maxtrace_solve(A, R, 0, 50, &info);
    if (memcmp(A, copy, sizeof A) != 0) fail("const input", "A was written");
    memcpy(in_place, A, sizeof A);
    maxtrace_solve(in_place, in_place, 0, 50, &info_in_place);
    if (memcmp(in_place, R, sizeof R) != 0 || info != info_in_place)
        fail("R aliasing A", "in-place result differs from the separate one");
}

static void test_non_finite_input(void) {
    double A[9], R[9];
    int info, k, rc;
    memcpy(A, problems[3].A, sizeof A);
    A[4] = NAN;
    rc = maxtrace_solve(A, R, 0, 50, &info);
    if (rc != MAXTRACE_OK) fail("NaN input", "return code is not MAXTRACE_OK");
    for (k = 0; k < 9; ++k)
        if (!isnan(R[k])) fail("NaN input", "R has a number where NaN is expected");
    A[4] = INFINITY;
    rc = maxtrace_solve(A, R, 1, 50, &info);
    if (rc != MAXTRACE_OK || info != 0) fail("Inf input, method 1", "rc or info not 0");
    for (k = 0; k < 9; ++k)
        if (!isnan(R[k])) fail("Inf input", "R has a number where NaN is expected");
}

static void test_bad_arguments(void) {
    double A[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, R[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    int info = 7;
    if (maxtrace_solve(NULL, R, 0, 50, &info) != MAXTRACE_ERROR_ARGUMENT) fail("NULL A", "not rejected");
    if (maxtrace_solve(A, NULL, 0, 50, &info) != MAXTRACE_ERROR_ARGUMENT) fail("NULL R", "not rejected");
    if (maxtrace_solve(A, R, 0, 50, NULL) != MAXTRACE_ERROR_ARGUMENT) fail("NULL info", "not rejected");
    if (R[0] != 7 || info != 7) fail("rejected call", "wrote its outputs");
    if (maxtrace_solve_batch(NULL, NULL, NULL, 0, 0, 50, 0) != MAXTRACE_OK)
        fail("empty batch", "not accepted with NULL pointers");
    if (maxtrace_solve_batch(A, NULL, &info, 1, 0, 50, 0) != MAXTRACE_ERROR_ARGUMENT)
        fail("batch with NULL R", "not rejected");
    if (maxtrace_solve_batch(A, R, &info, SIZE_MAX / 8, 0, 50, 0) != MAXTRACE_ERROR_ARGUMENT)
        fail("batch with 9*n overflowing", "not rejected");
    if (R[0] != 7 || info != 7) fail("rejected batch", "wrote its outputs");
}

/* No array can hold more than PTRDIFF_MAX bytes, so every n for which
 * 9*n*sizeof(double) exceeds it is a mistake, rejected before anything is
 * read: just above that boundary, the range in which 9*n still fits in a
 * size_t but 72*n does not (where reading ran past the caller's buffers), and
 * SIZE_MAX/9. Only one matrix of storage is passed, with one thread, so a
 * wrongly accepted n would read past it. */
static void test_impossible_batch_sizes(void) {
    double A[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, R[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    int info = 7;
    const size_t largest_possible = (size_t)PTRDIFF_MAX / (9 * sizeof(double));
    const size_t impossible[] = {largest_possible + 1, SIZE_MAX / 72 + 1, SIZE_MAX / 16, SIZE_MAX / 9, SIZE_MAX};
    size_t k;
    for (k = 0; k < sizeof impossible / sizeof impossible[0]; ++k) {
        if (maxtrace_solve_batch(A, R, &info, impossible[k], 0, 50, 1) != MAXTRACE_ERROR_ARGUMENT)
            fail("batch size that cannot exist", "not rejected");
        if (maxtrace_optimal_rotation_batch(A, R, impossible[k], 1) != MAXTRACE_ERROR_ARGUMENT)
            fail("optimal_rotation batch size that cannot exist", "not rejected");
    }
    if (R[0] != 7 || info != 7) fail("rejected batch size", "wrote its outputs");
    if (maxtrace_optimal_rotation(NULL, R) != MAXTRACE_ERROR_ARGUMENT ||
        maxtrace_optimal_rotation(A, NULL) != MAXTRACE_ERROR_ARGUMENT)
        fail("optimal_rotation with NULL", "not rejected");
}

/* The batch gives, bit for bit, the results of single calls, with any
 * number of threads. */
static void test_batch_equals_single(void) {
    enum { copies = 7 };
    const size_t n = NPROBLEMS * copies;
    static const unsigned thread_counts[] = {1, 3, 0};
    double *A = malloc(9 * n * sizeof *A), *R = malloc(9 * n * sizeof *R);
    double *expected = malloc(9 * n * sizeof *expected);
    int *info = malloc(n * sizeof *info), *expected_info = malloc(n * sizeof *expected_info);
    size_t i, t;
    if (!A || !R || !expected || !info || !expected_info) {
        fail("batch", "out of memory");
        return;
    }
    /* Each copy scaled by a different power of ten, so no two problems agree. */
    for (i = 0; i < n; ++i) {
        int k;
        double scale = pow(10.0, (double)(i / NPROBLEMS) - 3.0);
        for (k = 0; k < 9; ++k) A[9 * i + k] = scale * problems[i % NPROBLEMS].A[k];
        if (maxtrace_solve(A + 9 * i, expected + 9 * i, 0, 50, expected_info + i) != MAXTRACE_OK)
            fail("batch reference", "single call failed");
    }
    for (t = 0; t < sizeof thread_counts / sizeof thread_counts[0]; ++t) {
        char name[64];
        snprintf(name, sizeof name, "batch with %u threads", thread_counts[t]);
        memset(R, 0, 9 * n * sizeof *R);
        if (maxtrace_solve_batch(A, R, info, n, 0, 50, thread_counts[t]) != MAXTRACE_OK)
            fail(name, "return code is not MAXTRACE_OK");
        if (memcmp(R, expected, 9 * n * sizeof *R) != 0) fail(name, "R differs from single calls");
        if (memcmp(info, expected_info, n * sizeof *info) != 0)
            fail(name, "info differs from single calls");
    }
    free(A);
    free(R);
    free(expected);
    free(info);
    free(expected_info);
}

/* The trajectory interface from C99: a frame equal to the reference is at 0,
 * a frame moved rigidly too, and superposition carries it back. */
static void test_trajectory(void) {
    const char *name = "trajectory";
    const double reference[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    float frames[24];
    float moved[24];
    double rmsd[2] = {1, 1}, D[4] = {1, 1, 1, 1}, R[18], t[6];
    int k;
    for (k = 0; k < 12; ++k) frames[k] = (float)reference[k];
    /* Frame 1: a quarter turn about z, then a shift: (x, y, z) -> (1 - y, x, z). */
    for (k = 0; k < 4; ++k) {
        frames[12 + 3 * k] = (float)(1.0 - reference[3 * k + 1]);
        frames[12 + 3 * k + 1] = (float)reference[3 * k];
        frames[12 + 3 * k + 2] = (float)reference[3 * k + 2];
    }
    if (maxtrace_rmsd_to_reference_f(frames, 2, 4, reference, NULL, NULL, 0, rmsd, 0) != MAXTRACE_OK)
        fail(name, "maxtrace_rmsd_to_reference_f failed");
    if (rmsd[0] != 0.0 || !(rmsd[1] < 1e-15)) fail(name, "the rmsd of rigid copies is not 0");
    if (maxtrace_rmsd_matrix_f(frames, 2, NULL, 0, 4, NULL, NULL, 0, D, 0) != MAXTRACE_OK || D[1] != D[2] ||
        D[0] != 0.0 || !(D[1] < 1e-15))
        fail(name, "the rmsd matrix of rigid copies");
    if (maxtrace_superpose_f(frames, 2, 4, reference, 4, NULL, NULL, NULL, 0, moved, R, t, rmsd, 0) != MAXTRACE_OK)
        fail(name, "maxtrace_superpose_f failed");
    for (k = 0; k < 24; ++k)
        if (fabs(moved[k] - reference[k % 12]) > 1e-6) fail(name, "superposition does not carry a frame back");
    if (maxtrace_rmsd_to_reference_f(frames, 2, 0, reference, NULL, NULL, 0, rmsd, 0) != MAXTRACE_ERROR_ARGUMENT)
        fail(name, "no atoms accepted");
}

int main(void) {
    test_trajectory();
    test_single_calls();
    test_known_answers();
    test_input_untouched_and_aliasing();
    test_non_finite_input();
    test_bad_arguments();
    test_impossible_batch_sizes();
    test_batch_equals_single();
    if (failures == 0) printf("c_api_test: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
