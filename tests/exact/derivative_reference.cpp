#include "derivative_reference.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace derivative_reference {

using maxtrace::Mat3;

namespace {

/// x 2^e, exactly (quadruple precision holds every exponent used here).
Quad times_power_of_two(Quad x, int e) {
    while (e > 900) {
        x *= static_cast<Quad>(std::ldexp(1.0, 900));
        e -= 900;
    }
    while (e < -900) {
        x *= static_cast<Quad>(std::ldexp(1.0, -900));
        e += 900;
    }
    return x * static_cast<Quad>(std::ldexp(1.0, e));
}

/// sqrt(x) for x >= 0: x brought into [1, 4) by powers of four, a double
/// square root as the start, and two Newton steps (each doubles the digits).
Quad quad_sqrt(Quad x) {
    if (!(x > 0)) return 0;
    if (x - x != 0) return x;  // infinite
    int half_exponent = 0;
    while (x >= static_cast<Quad>(0x1p64)) {
        x *= static_cast<Quad>(0x1p-64);
        half_exponent += 32;
    }
    while (x < static_cast<Quad>(0x1p-64)) {
        x *= static_cast<Quad>(0x1p64);
        half_exponent -= 32;
    }
    while (x >= 4) {
        x /= 4;
        ++half_exponent;
    }
    while (x < 1) {
        x *= 4;
        --half_exponent;
    }
    Quad r = std::sqrt(static_cast<double>(x));
    r = (r + x / r) / 2;
    r = (r + x / r) / 2;
    return times_power_of_two(r, half_exponent);
}

Quad quad_abs(Quad x) { return x < 0 ? -x : x; }

/// Column j of a column-major matrix as a pointer to its three entries.
Quad* column(QuadMat& M, int j) { return M.data() + 3 * j; }

Quad dot(const Quad* x, const Quad* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

void cross(const Quad* x, const Quad* y, Quad* out) {
    out[0] = x[1] * y[2] - x[2] * y[1];
    out[1] = x[2] * y[0] - x[0] * y[2];
    out[2] = x[0] * y[1] - x[1] * y[0];
}

Quad determinant(const Quad* c0, const Quad* c1, const Quad* c2) {
    Quad c[3];
    cross(c1, c2, c);
    return dot(c0, c);
}

/// Rotates columns p and q of W and V by the plane rotation that makes
/// w_p and w_q orthogonal; returns false when they already are (to about
/// the unit roundoff).
bool orthogonalise_pair(QuadMat& W, QuadMat& V, int p, int q) {
    Quad* wp = column(W, p);
    Quad* wq = column(W, q);
    const Quad alpha = dot(wp, wp), beta = dot(wq, wq), gamma = dot(wp, wq);
    if (gamma == 0 || gamma * gamma <= static_cast<Quad>(1e-66) * alpha * beta) return false;
    // t = tan of the angle: the smaller root of t^2 + 2 zeta t - 1 = 0.
    const Quad zeta = (beta - alpha) / (2 * gamma);
    const Quad root = 1 / (quad_abs(zeta) + quad_sqrt(1 + zeta * zeta));
    const Quad t = zeta < 0 ? -root : root;
    const Quad c = 1 / quad_sqrt(1 + t * t);
    const Quad s = c * t;
    Quad* vp = column(V, p);
    Quad* vq = column(V, q);
    for (int i = 0; i < 3; ++i) {
        const Quad x = wp[i], y = wq[i];
        wp[i] = c * x - s * y;
        wq[i] = s * x + c * y;
        const Quad a = vp[i], b = vq[i];
        vp[i] = c * a - s * b;
        vq[i] = s * a + c * b;
    }
    return true;
}

}  // namespace

QuadMaximiser maximiser(const QuadMat& A) {
    QuadMat W = A;
    QuadMat V{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int sweep = 0; sweep < 80; ++sweep) {
        bool rotated = false;
        rotated |= orthogonalise_pair(W, V, 0, 1);
        rotated |= orthogonalise_pair(W, V, 0, 2);
        rotated |= orthogonalise_pair(W, V, 1, 2);
        if (!rotated) break;
    }
    // A = sum_j w_j v_j^T; order the columns by |w_j|, descending.
    Quad sigma[3];
    for (int j = 0; j < 3; ++j) sigma[j] = quad_sqrt(dot(column(W, j), column(W, j)));
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (sigma[order[j]] > sigma[order[i]]) std::swap(order[i], order[j]);

    QuadMaximiser result;
    for (int k = 0; k < 3; ++k) result.sigma[k] = sigma[order[k]];
    const Quad* v[3] = {column(V, order[0]), column(V, order[1]), column(V, order[2])};
    Quad u1[3], u2[3], u3[3];
    for (int i = 0; i < 3; ++i) u1[i] = result.sigma[0] > 0 ? column(W, order[0])[i] / result.sigma[0] : (i == 0);
    if (result.sigma[1] > 0) {
        for (int i = 0; i < 3; ++i) u2[i] = column(W, order[1])[i] / result.sigma[1];
    } else {
        // Any unit vector orthogonal to u1 (the maximiser is not unique).
        const Quad e[3] = {quad_abs(u1[0]) < static_cast<Quad>(0.5) ? Quad(1) : Quad(0),
                           quad_abs(u1[0]) < static_cast<Quad>(0.5) ? Quad(0) : Quad(1), 0};
        cross(u1, e, u2);
        const Quad n = quad_sqrt(dot(u2, u2));
        for (Quad& x : u2) x /= n;
    }
    cross(u1, u2, u3);
    const Quad det_v = determinant(v[0], v[1], v[2]);
    // d = det U det V: the sign of det A, with det U the side of u1 x u2 on
    // which w3 lies (+1 when s3 = 0).
    const Quad side = dot(column(W, order[2]), u3);
    result.sign = (side < 0 ? -1 : 1) * (det_v < 0 ? -1 : 1);
    // R = v1 u1^T + v2 u2^T + det V v3 (u1 x u2)^T.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            result.R[i + 3 * j] = v[0][i] * u1[j] + v[1][i] * u2[j] + det_v * v[2][i] * u3[j];
    const Quad gap = result.sigma[1] + result.sign * result.sigma[2];
    result.kappa = gap > 0 ? result.sigma[0] / gap : static_cast<Quad>(std::numeric_limits<double>::infinity());
    return result;
}

namespace {

/// The exponent that brings the largest |entry| of M (finite, nonzero) to
/// [0.5, 1).
int normalising_exponent(const Mat3& M) {
    double largest = 0;
    for (double x : M) largest = std::fmax(largest, std::fabs(x));
    int e = 0;
    std::frexp(largest, &e);
    return -e;
}

QuadMat to_quad(const Mat3& M, int exponent) {
    QuadMat Q;
    for (int k = 0; k < 9; ++k) Q[k] = times_power_of_two(static_cast<Quad>(M[k]), exponent);
    return Q;
}

bool all_zero(const Mat3& M) {
    for (double x : M)
        if (x != 0) return false;
    return true;
}

bool all_finite(const Mat3& M) {
    for (double x : M)
        if (!std::isfinite(x)) return false;
    return true;
}

Quad quad_norm(const QuadMat& M) {
    Quad sum = 0;
    for (Quad x : M) sum += x * x;
    return quad_sqrt(sum);
}

/// (R(A + h dA) - R(A - h dA)) / 2h.
QuadMat central_difference(const QuadMat& A, const QuadMat& dA, Quad h) {
    QuadMat plus, minus;
    for (int k = 0; k < 9; ++k) {
        plus[k] = A[k] + h * dA[k];
        minus[k] = A[k] - h * dA[k];
    }
    const QuadMat Rp = maximiser(plus).R, Rm = maximiser(minus).R;
    QuadMat D;
    for (int k = 0; k < 9; ++k) D[k] = (Rp[k] - Rm[k]) / (2 * h);
    return D;
}

}  // namespace

double condition(const Mat3& A) {
    if (!all_finite(A)) return std::numeric_limits<double>::quiet_NaN();
    if (all_zero(A)) return std::numeric_limits<double>::infinity();
    return static_cast<double>(maximiser(to_quad(A, normalising_exponent(A))).kappa);
}

Tangent tangent(const Mat3& A, const Mat3& dA) {
    Tangent t{};
    t.available = false;
    t.kappa = std::numeric_limits<double>::infinity();
    if (!all_finite(A) || !all_finite(dA) || all_zero(A)) return t;
    const int a = normalising_exponent(A);
    const QuadMat An = to_quad(A, a);
    const QuadMaximiser at_A = maximiser(An);
    t.kappa = static_cast<double>(at_A.kappa);
    if (!(t.kappa <= largest_condition)) return t;
    t.available = true;
    if (all_zero(dA)) {
        t.dR.fill(0);
        t.dR_norm = 0;
        t.dA_over_A = 0;
        return t;
    }
    const int b = normalising_exponent(dA);
    const QuadMat dAn = to_quad(dA, b);
    // h = 2^-20 / (1 + kappa), rounded down to a power of two.
    int e = 0;
    std::frexp(1.0 + t.kappa, &e);
    const Quad h = times_power_of_two(1, -20 - e);
    const QuadMat coarse = central_difference(An, dAn, h);
    const QuadMat fine = central_difference(An, dAn, h / 2);
    // dR(A)[dA] = 2^(a - b) dR(An)[dAn].
    for (int k = 0; k < 9; ++k) t.dR[k] = times_power_of_two((4 * fine[k] - coarse[k]) / 3, a - b);
    t.dR_norm = quad_norm(t.dR);
    t.dA_over_A = times_power_of_two(quad_norm(dAn) / quad_norm(An), a - b);
    return t;
}

QuadMat gradient(const QuadMat& A, const QuadMat& gR) {
    const QuadMat R = maximiser(A).R;
    // S = R^T A^T, symmetrised; Z = R^T gR.
    Quad S[3][3], Z[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            Quad s = 0, z = 0;
            for (int k = 0; k < 3; ++k) {
                s += R[k + 3 * i] * A[j + 3 * k];
                z += R[k + 3 * i] * gR[k + 3 * j];
            }
            S[i][j] = s;
            Z[i][j] = z;
        }
    Quad P[3][3];
    const Quad trace = S[0][0] + S[1][1] + S[2][2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) P[i][j] = (i == j ? trace : Quad(0)) - (S[i][j] + S[j][i]) / 2;
    const Quad g[3] = {Z[2][1] - Z[1][2], Z[0][2] - Z[2][0], Z[1][0] - Z[0][1]};
    // Cramer's rule: m_k = det(P with column k replaced by g) / det P.
    const Quad* c0 = P[0];  // P is symmetric: its rows are its columns
    const Quad* c1 = P[1];
    const Quad* c2 = P[2];
    const Quad det = determinant(c0, c1, c2);
    const Quad m[3] = {determinant(g, c1, c2) / det, determinant(c0, g, c2) / det, determinant(c0, c1, g) / det};
    // gA = (R [m]x)^T: (R [m]x)(i, j) = (R (m x e_j))_i.
    QuadMat G;
    for (int j = 0; j < 3; ++j) {
        const Quad e[3] = {Quad(j == 0), Quad(j == 1), Quad(j == 2)};
        Quad c[3];
        cross(m, e, c);
        for (int i = 0; i < 3; ++i) G[j + 3 * i] = R[i] * c[0] + R[i + 3] * c[1] + R[i + 6] * c[2];
    }
    return G;
}

namespace {

/// (gradient(A + h dA) - gradient(A - h dA)) / 2h.
QuadMat gradient_difference(const QuadMat& A, const QuadMat& gR, const QuadMat& dA, Quad h) {
    QuadMat plus, minus;
    for (int k = 0; k < 9; ++k) {
        plus[k] = A[k] + h * dA[k];
        minus[k] = A[k] - h * dA[k];
    }
    const QuadMat Gp = gradient(plus, gR), Gm = gradient(minus, gR);
    QuadMat D;
    for (int k = 0; k < 9; ++k) D[k] = (Gp[k] - Gm[k]) / (2 * h);
    return D;
}

}  // namespace

HessianProduct hessian_product(const Mat3& A, const Mat3& gR, const Mat3& dA) {
    HessianProduct p{};
    p.available = false;
    p.kappa = std::numeric_limits<double>::infinity();
    if (!all_finite(A) || !all_finite(gR) || !all_finite(dA) || all_zero(A)) return p;
    const int a = normalising_exponent(A);
    const QuadMat An = to_quad(A, a);
    p.kappa = static_cast<double>(maximiser(An).kappa);
    if (!(p.kappa <= largest_condition)) return p;
    p.available = true;
    if (all_zero(gR) || all_zero(dA)) {
        p.H.fill(0);
        p.scale = 0;
        return p;
    }
    const int c = normalising_exponent(gR), b = normalising_exponent(dA);
    const QuadMat gRn = to_quad(gR, c), dAn = to_quad(dA, b);
    int e = 0;
    std::frexp(1.0 + p.kappa, &e);
    const Quad h = times_power_of_two(1, -20 - e);
    const QuadMat coarse = gradient_difference(An, gRn, dAn, h);
    const QuadMat fine = gradient_difference(An, gRn, dAn, h / 2);
    // H(A, gR, dA) = 2^(2a - b - c) H(An, gRn, dAn).
    for (int k = 0; k < 9; ++k) p.H[k] = times_power_of_two((4 * fine[k] - coarse[k]) / 3, 2 * a - b - c);
    const Quad An_norm = quad_norm(An);
    p.scale = times_power_of_two(quad_norm(gRn) * quad_norm(dAn) / (An_norm * An_norm), 2 * a - b - c);
    return p;
}

Quad distance(const Mat3& X, const QuadMat& Y) {
    QuadMat D;
    for (int k = 0; k < 9; ++k) D[k] = static_cast<Quad>(X[k]) - Y[k];
    return quad_norm(D);
}

Quad inner(const Mat3& X, const QuadMat& Y) {
    Quad sum = 0;
    for (int k = 0; k < 9; ++k) sum += static_cast<Quad>(X[k]) * Y[k];
    return sum;
}

Quad inner(const Mat3& X, const Mat3& Y) {
    Quad sum = 0;
    for (int k = 0; k < 9; ++k) sum += static_cast<Quad>(X[k]) * static_cast<Quad>(Y[k]);
    return sum;
}

Quad norm(const Mat3& X) {
    QuadMat Q;
    for (int k = 0; k < 9; ++k) Q[k] = X[k];
    return quad_norm(Q);
}

}  // namespace derivative_reference
