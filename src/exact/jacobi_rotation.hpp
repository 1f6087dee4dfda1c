// Internal: the plane rotation of cyclic Jacobi, shared by the 3x3 and 4x4
// symmetric eigensolvers of the exact route, and the 3x3 one itself (for the
// derivative's tangent matrix and alignment's frame of a thin cloud). Scalar
// code, for the base target only.
#ifndef MAXTRACE_EXACT_JACOBI_ROTATION_HPP
#define MAXTRACE_EXACT_JACOBI_ROTATION_HPP

#include <cmath>

namespace maxtrace {
namespace detail {

/// cos, sin and tan of a Jacobi rotation's angle.
struct JacobiRotation {
    double c, s, t;
};

/// The rotation J in the plane (p, q) that zeroes a(p, q) of the symmetric
/// a, applied to the (p, q) block: a(p, p) and a(q, q) take their new values
/// and a(p, q) = a(q, p) = 0. The caller rotates the other entries of rows
/// and columns p and q (and its eigenvectors) by the returned c and s.
/// t = tan(angle) is the smaller root of t^2 + 2 theta t - 1 = 0, with
/// theta = (a(q,q) - a(p,p)) / (2 a(p,q)): |angle| <= pi/4, the choice that
/// keeps the sweeps convergent and every rotation well conditioned.
template <int N>
inline JacobiRotation rotate_pivot_block(double (&a)[N][N], int p, int q) {
    const double apq = a[p][q];
    const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
    const double root = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    const double t = theta < 0.0 ? -root : root;
    const double c = 1.0 / std::sqrt(t * t + 1.0);
    const double s = t * c;
    a[p][p] = a[p][p] - t * apq;
    a[q][q] = a[q][q] + t * apq;
    a[p][q] = 0.0;
    a[q][p] = 0.0;
    return {c, s, t};
}

/// Cyclic Jacobi on a symmetric 3x3 matrix stops once every off-diagonal
/// entry is below this; the callers' matrices are of order one (the
/// derivative's tangent matrix has trace at least 2 for B scaled into
/// [1, 2); alignment's is scaled to a largest entry in [1, 2)).
constexpr double kJacobiNegligible = 0x1p-60;
constexpr int kJacobiSweeps = 30;

/// The eigenvalues and eigenvectors (columns of V, column-major) of the
/// symmetric P, given by its six entries (P00, P11, P22, P01, P02, P12), by
/// cyclic Jacobi rotations: backward stable, whatever the gaps between the
/// eigenvalues.
inline void symmetric_eigen(const double* P, double* values, double* V) {
    double a[3][3] = {{P[0], P[3], P[4]}, {P[3], P[1], P[5]}, {P[4], P[5], P[2]}};
    double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                const double apq = a[p][q];
                if (!(std::fabs(apq) > kJacobiNegligible)) continue;
                rotated = true;
                const JacobiRotation J = rotate_pivot_block(a, p, q);
                const double c = J.c, s = J.s;
                const int r = 3 - p - q;
                const double arp = a[r][p], arq = a[r][q];
                a[r][p] = c * arp - s * arq;
                a[p][r] = a[r][p];
                a[r][q] = s * arp + c * arq;
                a[q][r] = a[r][q];
                for (int i = 0; i < 3; ++i) {
                    const double vip = v[i][p], viq = v[i][q];
                    v[i][p] = c * vip - s * viq;
                    v[i][q] = s * vip + c * viq;
                }
            }
        }
        if (!rotated) break;
    }
    for (int k = 0; k < 3; ++k) {
        values[k] = a[k][k];
        for (int i = 0; i < 3; ++i) V[i + 3 * k] = v[i][k];
    }
}

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_EXACT_JACOBI_ROTATION_HPP
