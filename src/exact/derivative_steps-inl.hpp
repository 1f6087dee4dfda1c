// The derivative of the maximiser, written once for a "lane" type like the
// quaternion kernel (exact/quaternion_steps-inl.hpp) and compiled once per lane:
// for one double (the single calls) and for AVX2 registers (the batches).
// Every instantiation runs the same sequence of separately rounded
// operations, so every lane gives the single call's bits.
//
// No include guard: the includer includes this file once per lane type,
// inside namespace maxtrace::detail with MAXTRACE_LANE_NAMESPACE naming the
// lane's namespace, which provides V + - * /, splat<V>(double), V > V and
// V >= V (giving M) and mask_and(M, M).
//
// The mathematics. R maximises trace(R B) exactly when S = R^T B^T is
// symmetric and P = tr(S) I - S is positive semidefinite. Along a path B(t)
// the maximiser moves as dR = R [w]x, and differentiating B^T = R S gives
//     R^T dB^T - dB R = [w]x S + S [w]x = [P w]x
// (the identity [w]x S + S [w]x = [(tr S I - S) w]x holds for every
// symmetric S). So w solves the 3x3 system P w = r, r = vex(R^T dB^T - dB R)
// = vex(Z^T - Z) with Z = dB R. For B = U diag(s) V^T and d = sign(det B),
// S = U diag(s1, s2, d s3) U^T, and P has the eigenvalues s2 + d s3,
// s1 + d s3, s1 + s2: all of them sums of singular values, none a
// difference.
//
// The reverse mode follows by transposition: sum gR o dR = w . g with
// g = vex(R^T gR - gR^T R), and w . g = r . m with m = P^-1 g (P is
// symmetric), which is sum dA o (R [m]x)^T.
//
// P is symmetric positive definite wherever the maximiser is unique. It is
// solved through its adjugate, w = (adj(P) r) / det P: the six cofactors
// are independent products, so the solve waits for one division (of the
// determinant, which the product adj(P) r does not wait for) instead of the
// three chained ones of a factorisation. With l1 >= l2 >= l3 the
// eigenvalues of P, a cofactor's rounding is about eps l1^2 and the
// determinant's about eps l1^3, so the computed w is within about
// eps l1^2 / (l2 l3) of the exact one, relative to |w|: the eps kappa(P) of
// a backward-stable solve, kappa(P) = l1 / l3 = (s1 + s2) / (s2 + d s3)
// <= 2 kappa, times l1 / l2. The lane is trusted when
//   - tr P > 0, tr adj(P) = l1 l2 + l1 l3 + l2 l3 >= tr(P)^2 / 16 and
//     det P >= kTrustedSystem tr(P)^3: together positive definite, and since
//     tr adj(P) <= 3 l1 l2 and tr(P) >= l1, l2 >= l1 / 48; and since
//     l2 <= l1 <= tr(P), l3 / l1 >= kTrustedSystem = 2^-50;
//   - so the solve's error stays within about 48 eps kappa(P).
// For d = +1 the eigenvalues are s2 + s3, s1 + s3, s1 + s2 and
// tr adj(P) / tr(P)^2 >= 1/4 (the least at rank one): only det < 0 with
// three nearly equal singular values fails the second test. The lanes that
// fail either, nearly undetermined or such, go to the eigenvalue solve of
// the single call.
//
// B is expected scaled like the quaternion route's (largest |entry| in
// [1, 2)), and the direction likewise, so that P and r are of order one and
// nothing below over- or underflows; the caller scales the result back.

namespace MAXTRACE_LANE_NAMESPACE {

/// The solve through the adjugate is trusted when det P >= kTrustedSystem
/// tr(P)^3 and tr adj(P) >= kSecondEigenvalue tr(P)^2.
constexpr double kTrustedSystem = 0x1p-50;
constexpr double kSecondEigenvalue = 0x1p-4;

/// (X Y)(i, j) for column-major X, Y.
template <class V>
inline V row_times_column(const V* X, const V* Y, int i, int j) {
    return (X[i] * Y[3 * j] + X[i + 3] * Y[1 + 3 * j]) + X[i + 6] * Y[2 + 3 * j];
}

/// (X^T Y)(i, j) for column-major X, Y.
template <class V>
inline V column_times_column(const V* X, const V* Y, int i, int j) {
    return (X[3 * i] * Y[3 * j] + X[1 + 3 * i] * Y[1 + 3 * j]) + X[2 + 3 * i] * Y[2 + 3 * j];
}

/// P = tr(S) I - S for S = sym(Y) = (Y + Y^T) / 2: its six distinct
/// entries, p00, p11, p22, p10, p20, p21. The diagonal is formed as the sum
/// of the other two diagonal entries of S, not as a difference from the
/// trace.
template <class V>
inline void tangent_matrix_of_product(const V* y, V* P) {
    const V half = splat<V>(-0.5);
    P[0] = y[4] + y[8];
    P[1] = y[0] + y[8];
    P[2] = y[0] + y[4];
    P[3] = half * (y[1] + y[3]);
    P[4] = half * (y[2] + y[6]);
    P[5] = half * (y[5] + y[7]);
}

/// P = tr(S) I - S for S = sym(B R).
template <class V>
inline void tangent_matrix(const V* B, const V* R, V* P) {
    V y[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) y[i + 3 * j] = row_times_column(B, R, i, j);
    tangent_matrix_of_product(y, P);
}

/// out := P x for P in tangent_matrix()'s six entries.
template <class V>
inline void symmetric_times(const V* P, const V* x, V* out) {
    out[0] = (P[0] * x[0] + P[3] * x[1]) + P[4] * x[2];
    out[1] = (P[3] * x[0] + P[1] * x[1]) + P[5] * x[2];
    out[2] = (P[4] * x[0] + P[5] * x[1]) + P[2] * x[2];
}

/// out := x cross y.
template <class V>
inline void cross_product(const V* x, const V* y, V* out) {
    out[0] = x[1] * y[2] - x[2] * y[1];
    out[1] = x[2] * y[0] - x[0] * y[2];
    out[2] = x[0] * y[1] - x[1] * y[0];
}

/// The adjugate of P (symmetric: six entries) and 1 / det P.
template <class V>
struct TangentInverse {
    V a00, a11, a22, a10, a20, a21;
    V inv_det;
};

/// The adjugate and determinant of P (as tangent_matrix() gives it); returns
/// the lanes where the solve through them is trusted.
template <class V, class M>
inline M invert_tangent_matrix(const V* P, TangentInverse<V>& f) {
    const V p00 = P[0], p11 = P[1], p22 = P[2], p10 = P[3], p20 = P[4], p21 = P[5];
    f.a00 = p11 * p22 - p21 * p21;
    f.a11 = p00 * p22 - p20 * p20;
    f.a22 = p00 * p11 - p10 * p10;
    f.a10 = p20 * p21 - p10 * p22;
    f.a20 = p10 * p21 - p11 * p20;
    f.a21 = p10 * p20 - p00 * p21;
    const V det = (p00 * f.a00 + p10 * f.a10) + p20 * f.a20;
    f.inv_det = splat<V>(1.0) / det;
    const V trace = (p00 + p11) + p22;
    const V second = (f.a00 + f.a11) + f.a22;
    const V trace_squared = trace * trace;
    const M spread = mask_and(trace > splat<V>(0.0), second >= splat<V>(kSecondEigenvalue) * trace_squared);
    return mask_and(spread, det >= splat<V>(kTrustedSystem) * (trace_squared * trace));
}

/// w := P^-1 r = (adj(P) r) / det P.
template <class V>
inline void solve_tangent(const TangentInverse<V>& f, const V* r, V* w) {
    w[0] = ((f.a00 * r[0] + f.a10 * r[1]) + f.a20 * r[2]) * f.inv_det;
    w[1] = ((f.a10 * r[0] + f.a11 * r[1]) + f.a21 * r[2]) * f.inv_det;
    w[2] = ((f.a20 * r[0] + f.a21 * r[1]) + f.a22 * r[2]) * f.inv_det;
}

/// r = vex(R^T dB^T - dB R) = vex(Z^T - Z), Z = dB R: only the off-diagonal
/// entries of Z are needed.
template <class V>
inline void tangent_rhs(const V* dB, const V* R, V* r) {
    r[0] = row_times_column(dB, R, 1, 2) - row_times_column(dB, R, 2, 1);
    r[1] = row_times_column(dB, R, 2, 0) - row_times_column(dB, R, 0, 2);
    r[2] = row_times_column(dB, R, 0, 1) - row_times_column(dB, R, 1, 0);
}

/// g = vex(R^T gR - gR^T R) = vex(Z - Z^T), Z = R^T gR.
template <class V>
inline void cotangent_rhs(const V* gR, const V* R, V* g) {
    g[0] = column_times_column(R, gR, 2, 1) - column_times_column(R, gR, 1, 2);
    g[1] = column_times_column(R, gR, 0, 2) - column_times_column(R, gR, 2, 0);
    g[2] = column_times_column(R, gR, 1, 0) - column_times_column(R, gR, 0, 1);
}

/// T = R [w]x, column-major: column j of [w]x is w x e_j.
template <class V>
inline void times_cross_matrix(const V* R, const V* w, V* T) {
    for (int i = 0; i < 3; ++i) {
        T[i] = R[i + 3] * w[2] - R[i + 6] * w[1];
        T[i + 3] = R[i + 6] * w[0] - R[i] * w[2];
        T[i + 6] = R[i] * w[1] - R[i + 3] * w[0];
    }
}

/// The transpose of R [w]x, the gradient's form.
template <class V>
inline void times_cross_matrix_transposed(const V* R, const V* w, V* T) {
    V U[9];
    times_cross_matrix(R, w, U);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) T[i + 3 * j] = U[j + 3 * i];
}

}  // namespace MAXTRACE_LANE_NAMESPACE
