// The inputs of the derivative's tests and of its accuracy table: the kinds
// of direction dA (Gaussian, turning nothing, turning about the
// least-determined axis) and matrices of every condition up to the
// reference's reach.
#ifndef MAXTRACE_TESTS_EXACT_DERIVATIVE_INPUTS_HPP
#define MAXTRACE_TESTS_EXACT_DERIVATIVE_INPUTS_HPP

#include <cmath>

#include "maxtrace/maxtrace.hpp"
#include "tests/support/families.hpp"
#include "tests/support/random.hpp"

namespace exact_test {

/// Y R^T for a random symmetric Y with entries up to scale: dA R = Y is
/// symmetric, so the derivative is only what the error of R (about
/// eps kappa) lets through, up to eps kappa^2 |dA| / |A|, which no result
/// computed from R in double can know. Such directions meet the
/// backward-stable bound 1e-13 (1 + kappa)(|dR*| + (1 + kappa) |dA| / |A|)
/// and not the forward one with |dA| / |A| alone.
inline maxtrace::Mat3 turning_nothing(maxtrace_support::Random& random, const maxtrace::Mat3& R, double scale) {
    const maxtrace::Mat3 X = maxtrace_support::random_dense(random, scale);
    maxtrace::Mat3 Y, D;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) Y[i + 3 * j] = 0.5 * (X[i + 3 * j] + X[j + 3 * i]);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) D[i + 3 * j] = Y[i] * R[j] + Y[i + 3] * R[j + 3] + Y[i + 6] * R[j + 6];
    return D;
}

/// Standard normal entries, the largest scaled to scale.
inline maxtrace::Mat3 gaussian_direction(maxtrace_support::Random& random, double scale) {
    maxtrace::Mat3 D = maxtrace_support::draw(maxtrace_support::Family::gaussian, random);
    for (double& x : D) x *= scale;
    return D;
}

/// A direction that turns R about its least-determined axis. With
/// S = R^T A^T and P = tr(S) I - S, the tangent system is
/// P w = vex(R^T dA^T - dA R), and dA = -1/2 [v]x R^T gives the right-hand
/// side v. v is the eigenvector of P's smallest eigenvalue s2 + d s3: then
/// |dR*| is about kappa |dA| / |A|, the largest any direction gives. It is
/// found by three steps of power iteration with adj(P), whose largest
/// eigenvalue belongs to P's smallest (adj(P) = det(P) P^-1, defined when P
/// is singular too), from a random start; where two eigenvalues of P are
/// nearly zero, v lies in their plane, every vector of which is ill-determined.
inline maxtrace::Mat3 about_least_determined_axis(maxtrace_support::Random& random, const maxtrace::Mat3& A,
                                                  const maxtrace::Mat3& R, double scale) {
    // S(i,j) = sum_k R(k,i) A(j,k), on A scaled to a largest entry near 1.
    double big = 0;
    for (double x : A) big = std::fmax(big, std::fabs(x));
    const double c = big > 0 ? 1 / big : 1;
    double S[3][3], P[3][3], adj[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            S[i][j] = 0;
            for (int k = 0; k < 3; ++k) S[i][j] += R[k + 3 * i] * (c * A[j + 3 * k]);
        }
    const double trace = S[0][0] + S[1][1] + S[2][2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) P[i][j] = (i == j ? trace : 0) - 0.5 * (S[i][j] + S[j][i]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            adj[i][j] = P[i1][j1] * P[i2][j2] - P[i1][j2] * P[i2][j1];
        }
    double v[3] = {random.uniform(), random.uniform(), random.uniform()};
    for (int step = 0; step < 3; ++step) {
        double w[3];
        double n = 0;
        for (int i = 0; i < 3; ++i) {
            w[i] = adj[i][0] * v[0] + adj[i][1] * v[1] + adj[i][2] * v[2];
            n = std::fmax(n, std::fabs(w[i]));
        }
        if (!(n > 0)) break;  // A = 0: any axis
        for (int i = 0; i < 3; ++i) v[i] = w[i] / n;
    }
    // dA = -1/2 [v]x R^T, [v]x = [[0, -v3, v2], [v3, 0, -v1], [-v2, v1, 0]].
    const double V[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
    maxtrace::Mat3 D;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            D[i + 3 * j] = -0.5 * scale * (V[i][0] * R[j] + V[i][1] * R[j + 3] + V[i][2] * R[j + 6]);
    return D;
}

/// The kinds of direction, for tables of cases.
enum class DirectionKind { gaussian, turning_nothing, least_determined_axis };

struct DirectionKindInfo {
    DirectionKind kind;
    const char* name;
};

inline const DirectionKindInfo (&direction_kinds())[3] {
    static const DirectionKindInfo kinds[3] = {{DirectionKind::gaussian, "gaussian"},
                                               {DirectionKind::turning_nothing, "turning_nothing"},
                                               {DirectionKind::least_determined_axis, "least_determined_axis"}};
    return kinds;
}

/// A direction of the kind at the given scale; R = optimal_rotation(A).
inline maxtrace::Mat3 direction(DirectionKind kind, maxtrace_support::Random& random, const maxtrace::Mat3& A,
                                const maxtrace::Mat3& R, double scale) {
    switch (kind) {
        case DirectionKind::gaussian: return gaussian_direction(random, scale);
        case DirectionKind::turning_nothing: return turning_nothing(random, R, scale);
        case DirectionKind::least_determined_axis: break;
    }
    return about_least_determined_axis(random, A, R, scale);
}

/// U diag(1, s2, s3) V^T (U, V uniform rotations, s3 of either sign) with
/// kappa = 1 / (s2 + s3) log-uniform in [1/2, 1e13], the reference's reach:
/// every condition the documented bound names, not only those the families
/// happen to reach. The matrix is rounded to double, so its kappa is the
/// chosen one to about 1e-16 kappa relative.
inline maxtrace::Mat3 graded_condition(maxtrace_support::Random& random) {
    const double kappa = 0.5 * std::pow(10.0, random.unit() * std::log10(2e13));
    const double sum = 1 / kappa;  // s2 + d s3
    double s2, s3;
    if (kappa >= 1 && random.unit() < 0.5) {
        // d = -1: s2 - |s3| = sum, s2 <= 1.
        const double t = random.unit() * (1 - sum);
        s2 = sum + t;
        s3 = -t;
    } else {
        // d = +1: s2 + s3 = sum, s3 <= s2 <= 1.
        s2 = 0.5 * sum + random.unit() * (std::fmin(1.0, sum) - 0.5 * sum);
        s3 = sum - s2;
    }
    const maxtrace::Mat3 U = maxtrace_support::random_uniform_rotation(random);
    const maxtrace::Mat3 V = maxtrace_support::random_uniform_rotation(random);
    const double s[3] = {1, s2, s3};
    maxtrace::Mat3 M{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) M[i + 3 * j] += U[i + 3 * k] * s[k] * V[j + 3 * k];
    return M;
}

}  // namespace exact_test

#endif  // MAXTRACE_TESTS_EXACT_DERIVATIVE_INPUTS_HPP
