// The graded route: B = Pr^T Q T Pc^T by Householder QR with the rows of B
// sorted by decreasing largest |entry| and the columns pivoted by decreasing
// length (Pr, Pc permutations, Q orthogonal, T upper triangular), then
// one-sided Jacobi on the columns of T^T, which are the rows of T:
// T^T W = Y with orthogonal columns y_k = s_k u_k. Then T = W S U^T,
// B = (Pr^T Q W) S (Pc U)^T, and the maximiser of trace(R B) is
// Pc U (Q W)^T Pr once the signs are made proper (below).
//
// Why this order. A Householder reflection applied from the left transforms
// each column alone, so every column of B keeps a backward error of eps
// times its own length; with the rows sorted and the columns pivoted, each
// row keeps one of eps times its own length too (Cox and Higham), and T comes
// out graded by rows like B. One-sided Jacobi rotates the columns of T^T, two
// at a time, with an angle found from their lengths and the cosine between
// them, so each column again keeps its own relative accuracy (Demmel and
// Veselic): for B = D1 G D2 with diagonal D1 and D2, the singular vectors
// come out accurate to about eps times the condition of G, and the sizes in
// D1 and D2 do not matter.
//
// Scale. B arrives with its largest |entry| in [1, 2), but a row or column
// may lie near 1e-300, and the square of its entries below the subnormals.
// So lengths and cosines are computed on each vector times its own power of
// two (exact), and the Jacobi angle from the cosine and the ratio of the two
// lengths, never from their squares. The powers of two span more than the
// double range (a subnormal vector scaled up by 2^1074, a ratio of two
// lengths scaled down by as much again), so they are applied by std::ldexp,
// which takes any exponent and rounds once.
//
// Signs. W is a product of rotations; U is made a proper rotation (its
// column of the smallest s_k, y_k / s_k, changes sign where it disagrees
// with the cross product of the other two, which stands in for it when
// s_k = 0). If Pr^T Q Pc^T is improper, the last row of T and the last
// column of Q change sign (Q T is unchanged).
// Then R = Pc U W^T Q^T Pr is a rotation, and it maximises trace(R B):
// trace(R B) = trace(M T) with M = Pc^T R Pr^T Q, a rotation exactly when R
// is, and over rotations trace(M U S' W^T) (S' = S with the sign of the
// cross product's agreement with y_k on the last entry) is largest at
// M = U W^T, which gives s1 + s2 + sign(det T) s3.
#include "common/arithmetic_guard.hpp"

#include "exact/graded_route.hpp"

#include <cmath>

#include "common/power_of_two_scaling.hpp"
#include "simd/lanes_scalar.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE scalar_lane
#include "exact/key_quartic-inl.hpp"
#include "exact/graded_test-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

/// A pair of columns counts as orthogonal when the cosine between them is at
/// most this: two units in the last place, the rounding that one rotation
/// leaves in a cosine.
constexpr double kOrthogonal = 0x1p-52;

/// A column y_k / s_k counts as resolved when it is orthogonal to the
/// others within this (cosine): otherwise its entries lie at the bottom of
/// the subnormals, where they have lost the bits that made them orthogonal,
/// s_k is taken as 0 and the column is completed from the others.
constexpr double kResolved = 0x1p-20;

/// More sweeps than convergence takes (quadratic after the first).
constexpr int kMaxSweeps = 30;

/// A vector of n <= 3 doubles times the power of two 2^k that brings its
/// largest |entry| into [1, 2), and its length there; k = 0 and length 0
/// for the zero vector.
struct Scaled {
    double x[3];
    double length;  ///< |x| of the scaled vector
    int k;
};

Scaled scaled(const double* v, int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) m = std::fabs(v[i]) > m ? std::fabs(v[i]) : m;
    Scaled s{{0.0, 0.0, 0.0}, 0.0, 0};
    if (m == 0.0) return s;
    s.k = exponent_into_binade(m, 0);
    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        s.x[i] = std::ldexp(v[i], s.k);
        squares = squares + s.x[i] * s.x[i];
    }
    s.length = std::sqrt(squares);
    return s;
}

/// The length of v (n <= 3 entries), without overflow or underflow short of
/// a result below the normal range.
double length_of(const double* v, int n) {
    const Scaled s = scaled(v, n);
    return std::ldexp(s.length, -s.k);
}

double sign_of(double x) { return x < 0.0 ? -1.0 : 1.0; }

/// The parity of a permutation of three: +1 even, -1 odd.
double parity(const int (&p)[3]) {
    const int inversions = (p[0] > p[1]) + (p[0] > p[2]) + (p[1] > p[2]);
    return inversions % 2 == 0 ? 1.0 : -1.0;
}

/// Householder QR with sorted rows and pivoted columns: on return M holds T
/// (zeros below the diagonal), Qt = Q^T (rows in the sorted order), row_of[i]
/// the row of B in sorted row i, col_of[j] the column of B in column j of T,
/// and the returned value is det Q.
double pivoted_qr(const double* B, double (&M)[3][3], double (&Qt)[3][3], int (&row_of)[3], int (&col_of)[3]) {
    // Rows by decreasing largest |entry|, ties in their order (exact keys).
    double key[3];
    for (int i = 0; i < 3; ++i) {
        row_of[i] = i;
        col_of[i] = i;
        key[i] = 0.0;
        for (int j = 0; j < 3; ++j) key[i] = std::fabs(B[i + 3 * j]) > key[i] ? std::fabs(B[i + 3 * j]) : key[i];
    }
    for (int i = 1; i < 3; ++i) {
        for (int r = i; r > 0 && key[row_of[r]] > key[row_of[r - 1]]; --r) {
            const int t = row_of[r];
            row_of[r] = row_of[r - 1];
            row_of[r - 1] = t;
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            M[i][j] = B[row_of[i] + 3 * j];
            Qt[i][j] = i == j ? 1.0 : 0.0;
        }
    }
    double det = 1.0;
    for (int s = 0; s < 2; ++s) {
        // The longest remaining column (rows s..2) first.
        int best = s;
        double longest = -1.0;
        for (int j = s; j < 3; ++j) {
            const double column[3] = {M[s][j], M[s + 1][j], s == 0 ? M[2][j] : 0.0};
            const double l = length_of(column, s == 0 ? 3 : 2);
            if (l > longest) {
                longest = l;
                best = j;
            }
        }
        if (best != s) {
            for (int i = 0; i < 3; ++i) {
                const double t = M[i][s];
                M[i][s] = M[i][best];
                M[i][best] = t;
            }
            const int t = col_of[s];
            col_of[s] = col_of[best];
            col_of[best] = t;
        }
        // The reflection H = I - u u^T / |u0| of rows s..2 that takes the
        // column to -sign(x0) |x| e_s, with u = (x + sign(x0) |x| e_s) / |x|
        // computed on the scaled column (u^T u = 2 |u0|).
        const int n = 3 - s;
        const double x[3] = {M[s][s], M[s + 1][s], n == 3 ? M[2][s] : 0.0};
        const Scaled c = scaled(x, n);
        if (c.length == 0.0) continue;
        const double sign = sign_of(c.x[0]);
        double u[3] = {sign * (1.0 + std::fabs(c.x[0]) / c.length), c.x[1] / c.length, c.x[2] / c.length};
        const double u0 = std::fabs(u[0]);
        auto reflect = [&](double* y0, double* y1, double* y2) {
            double dot = u[0] * *y0 + u[1] * *y1;
            if (n == 3) dot = dot + u[2] * *y2;
            const double f = dot / u0;
            *y0 = *y0 - f * u[0];
            *y1 = *y1 - f * u[1];
            if (n == 3) *y2 = *y2 - f * u[2];
        };
        for (int j = s + 1; j < 3; ++j) reflect(&M[s][j], &M[s + 1][j], &M[2][j]);
        for (int j = 0; j < 3; ++j) reflect(&Qt[s][j], &Qt[s + 1][j], &Qt[2][j]);
        M[s][s] = -sign * std::ldexp(c.length, -c.k);
        for (int i = s + 1; i < 3; ++i) M[i][s] = 0.0;
        det = -det;
    }
    return det;
}

/// One-sided Jacobi on the columns x[0..2] (x[p][i] is entry i of column
/// p), each rotation applied to the rows G[p], G[q] as well.
void orthogonalise(double (&x)[3][3], double (&G)[3][3]) {
    static const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool rotated = false;
        for (const auto& pair : pairs) {
            const int p = pair[0], q = pair[1];
            const Scaled a = scaled(x[p], 3), b = scaled(x[q], 3);
            if (a.length == 0.0 || b.length == 0.0) continue;
            const double dot = (a.x[0] * b.x[0] + a.x[1] * b.x[1]) + a.x[2] * b.x[2];
            const double cosine = dot / (a.length * b.length);
            if (!(std::fabs(cosine) > kOrthogonal)) continue;
            rotated = true;
            // rho = shorter / longer of the true lengths |x_p| = a 2^-ka and
            // |x_q| = b 2^-kb, and whether x_q is the longer.
            const int d = b.k - a.k;  // |x_q| / |x_p| = (b / a) 2^-d
            double rho;
            bool q_longer;
            if (d >= 2) {
                rho = std::ldexp(b.length / a.length, -d);
                q_longer = false;
            } else if (d <= -2) {
                rho = std::ldexp(a.length / b.length, d);
                q_longer = true;
            } else {
                const double r = std::ldexp(b.length / a.length, -d);
                q_longer = r > 1.0;
                rho = q_longer ? std::ldexp(a.length / b.length, d) : r;
            }
            // The rotation x_p' = c x_p - s x_q, x_q' = s x_p + c x_q with
            // t = s / c the smaller root of t^2 + 2 zeta t - 1 = 0,
            // zeta = (|x_q|^2 - |x_p|^2) / (2 x_p.x_q): multiplied through
            // by 2 |cosine| rho, |t| = 2 |cosine| rho / ((1 - rho^2) +
            // sqrt((1 - rho^2)^2 + 4 cosine^2 rho^2)), and the sign of t
            // is that of zeta (+ for equal lengths).
            const double one_minus = (1.0 - rho) * (1.0 + rho);
            const double g = std::fabs(cosine) * rho;
            const double magnitude = (2.0 * g) / (one_minus + std::sqrt(one_minus * one_minus + 4.0 * (g * g)));
            const bool equal = !q_longer && rho == 1.0;
            const double t = (equal || q_longer) == (cosine > 0.0) ? magnitude : -magnitude;
            const double cs = 1.0 / std::sqrt(1.0 + t * t);
            const double sn = t * cs;
            for (int i = 0; i < 3; ++i) {
                const double xp = x[p][i], xq = x[q][i];
                x[p][i] = cs * xp - sn * xq;
                x[q][i] = sn * xp + cs * xq;
                const double gp = G[p][i], gq = G[q][i];
                G[p][i] = cs * gp - sn * gq;
                G[q][i] = sn * gp + cs * gq;
            }
        }
        if (!rotated) break;
    }
}

/// The quaternion (w, x, y, z) of the rotation R (column-major), from its
/// largest component (Shepperd): 4 w^2 = 1 + trace R, 4 x^2 = 1 + R00 - R11
/// - R22 and so on, the other three from sums and differences of
/// off-diagonal pairs divided by four times it. The caller builds the
/// rotation from it as the other routes do (entries near 1 as 1 minus a
/// small sum, small entries to their own relative accuracy).
void quaternion_of(const double* R, double* q) {
    const double r00 = R[0], r10 = R[1], r20 = R[2];
    const double r01 = R[3], r11 = R[4], r21 = R[5];
    const double r02 = R[6], r12 = R[7], r22 = R[8];
    const double trace = (r00 + r11) + r22;
    if (trace >= r00 && trace >= r11 && trace >= r22) {
        const double w = 0.5 * std::sqrt(1.0 + trace), f = 0.25 / w;
        q[0] = w, q[1] = (r21 - r12) * f, q[2] = (r02 - r20) * f, q[3] = (r10 - r01) * f;
    } else if (r00 >= r11 && r00 >= r22) {
        const double x = 0.5 * std::sqrt(((1.0 + r00) - r11) - r22), f = 0.25 / x;
        q[0] = (r21 - r12) * f, q[1] = x, q[2] = (r01 + r10) * f, q[3] = (r02 + r20) * f;
    } else if (r11 >= r22) {
        const double y = 0.5 * std::sqrt(((1.0 - r00) + r11) - r22), f = 0.25 / y;
        q[0] = (r02 - r20) * f, q[1] = (r01 + r10) * f, q[2] = y, q[3] = (r12 + r21) * f;
    } else {
        const double z = 0.5 * std::sqrt(((1.0 - r00) - r11) + r22), f = 0.25 / z;
        q[0] = (r10 - r01) * f, q[1] = (r02 + r20) * f, q[2] = (r12 + r21) * f, q[3] = z;
    }
}

}  // namespace

bool graded_input(const double* B) noexcept {
    const scalar_lane::KeyQuartic<double> quartic = scalar_lane::key_quartic(B);
    return scalar_lane::graded_lanes<double, bool>(B, scalar_lane::small_second_lanes<double, bool>(quartic.F2, quartic.G2));
}

void graded_decomposition(const double* B, double* U, double* sigma, double* V) noexcept {
    double M[3][3], G[3][3];
    int row_of[3], col_of[3];
    const double det_q = pivoted_qr(B, M, G, row_of, col_of);
    if (det_q * parity(row_of) * parity(col_of) < 0.0) {
        for (int j = 0; j < 3; ++j) {
            M[2][j] = -M[2][j];
            G[2][j] = -G[2][j];
        }
    }
    // The columns of T^T are the rows of T; G = Q^T becomes W^T Q^T.
    orthogonalise(M, G);

    // U: the columns y_k / s_k by decreasing s_k, the last completed.
    double s[3];
    Scaled y[3];
    for (int k = 0; k < 3; ++k) {
        y[k] = scaled(M[k], 3);
        s[k] = std::ldexp(y[k].length, -y[k].k);
    }
    int order[3] = {0, 1, 2};
    for (int i = 1; i < 3; ++i) {
        for (int r = i; r > 0 && s[order[r]] > s[order[r - 1]]; --r) {
            const int t = order[r];
            order[r] = order[r - 1];
            order[r - 1] = t;
        }
    }
    double u[3][3];  // u[k] = column k of U
    const int first = order[0], second = order[1], last = order[2];
    for (int i = 0; i < 3; ++i) u[first][i] = y[first].x[i] / y[first].length;
    bool resolved = s[second] > 0.0;
    if (resolved) {
        for (int i = 0; i < 3; ++i) u[second][i] = y[second].x[i] / y[second].length;
        resolved = std::fabs((u[second][0] * u[first][0] + u[second][1] * u[first][1]) + u[second][2] * u[first][2]) <=
                   kResolved;
    }
    if (!resolved) {
        s[second] = 0.0;
        // Rank one (or the second column not resolved): any unit vector
        // orthogonal to the first; the axis least along it, less its
        // component along it.
        int axis = 0;
        for (int i = 1; i < 3; ++i) axis = std::fabs(u[first][i]) < std::fabs(u[first][axis]) ? i : axis;
        double v[3];
        for (int i = 0; i < 3; ++i) v[i] = (i == axis ? 1.0 : 0.0) - u[first][axis] * u[first][i];
        const double l = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
        for (int i = 0; i < 3; ++i) u[second][i] = v[i] / l;
    }
    // The last column: y / s, each entry to its own relative accuracy,
    // with its sign made so that det U = +1; for s = 0 or a column not
    // resolved, the cross product u_(last+1) x u_(last+2) (cyclically, so
    // det U = +1 again).
    const double* a = u[(last + 1) % 3];
    const double* b = u[(last + 2) % 3];
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    double agreement = 0.0;
    if (s[last] > 0.0) {
        for (int i = 0; i < 3; ++i) u[last][i] = y[last].x[i] / y[last].length;
        agreement = (u[last][0] * cross[0] + u[last][1] * cross[1]) + u[last][2] * cross[2];
    }
    if (std::fabs(agreement) >= 1.0 - kResolved) {
        if (agreement < 0.0) {
            for (int i = 0; i < 3; ++i) u[last][i] = -u[last][i];
            s[last] = -s[last];
        }
    } else {
        for (int i = 0; i < 3; ++i) u[last][i] = cross[i];
        s[last] = 0.0;
    }

    // B = U_B diag(sigma) V_B^T with U_B = Pr^T Q W (row row_of[i] of U_B
    // is column i of G) and V_B = Pc U (row col_of[j] of V_B is row j of U).
    for (int k = 0; k < 3; ++k) {
        sigma[k] = s[k];
        for (int i = 0; i < 3; ++i) {
            U[row_of[i] + 3 * k] = G[k][i];
            V[col_of[i] + 3 * k] = u[k][i];
        }
    }
}

void graded_quaternion(const double* B, double* quaternion) noexcept {
    double U[9], sigma[3], V[9], R[9];
    graded_decomposition(B, U, sigma, V);
    // R = V_B U_B^T.
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            R[r + 3 * c] = (V[r] * U[c] + V[r + 3] * U[c + 3]) + V[r + 6] * U[c + 6];
        }
    }
    quaternion_of(R, quaternion);
}

}  // namespace detail
}  // namespace maxtrace
