// The second derivative of the maximiser (Hessian-vector products), written
// once for a lane type like the first derivative's kernel and included after
// it (derivative_steps-inl.hpp), whose pieces it runs: compiled for one
// double (the single calls) and for vector registers (the batches), the same
// sequence of separately rounded operations in every lane.
//
// No include guard: included once per lane type, inside namespace
// maxtrace::detail with MAXTRACE_LANE_NAMESPACE naming the lane's namespace,
// after derivative_steps-inl.hpp for the same lane.
//
// The mathematics (hessian.cpp has the derivation): with w the turn along
// the direction D (P w = r), m that of the cotangent G (P m = g) and
// dR = R [w]x,
//     P dm = dg - dP m,   dg = vex(dR^T G - G^T dR),
//     dP = tr(dS) I - dS,  dS = sym(D R + B dR),
//     H = (dR [m]x + R [dm]x)^T.
// Two of these are formed from what is known before w, with fewer
// operations: with Z = R^T G, dR^T G = -[w]x Z, and
// vex([w]x Z - ([w]x Z)^T) = (tr(Z) I - Z) w for every Z, so
// dg = -(tr(Z) I - Z) w. And B dR = S [w]x with S = B R symmetric at the
// maximiser, where sym(S [w]x) has trace 0 and S = tr(S) I - P, so its part
// of dP is (P [w]x - [w]x P) / 2: dP = (tr(dS1) I - dS1) + (P [w]x - [w]x P) / 2
// with dS1 = sym(D R).

namespace MAXTRACE_LANE_NAMESPACE {

/// The pseudo-inverse's corrections where P is invertible: none.
struct Unrestricted {
    template <class V>
    void right_hand_side(const V*, const V*, V*) const {}
    template <class V>
    void turn(const V*, const V*, V*) const {}
};

/// T := (P [w]x - [w]x P) / 2 (symmetric), P and T as tangent_matrix()'s
/// six entries.
template <class V>
inline void tangent_matrix_turned(const V* P, const V* w, V* T) {
    const V p00 = P[0], p11 = P[1], p22 = P[2], p10 = P[3], p20 = P[4], p21 = P[5];
    const V half = splat<V>(0.5);
    T[0] = p10 * w[2] - p20 * w[1];
    T[1] = p21 * w[0] - p10 * w[2];
    T[2] = p20 * w[1] - p21 * w[0];
    T[3] = half * ((p11 * w[2] - p21 * w[1]) + (p20 * w[0] - p00 * w[2]));
    T[4] = half * ((p21 * w[2] - p22 * w[1]) + (p00 * w[1] - p10 * w[0]));
    T[5] = half * ((p22 * w[0] - p20 * w[2]) + (p10 * w[1] - p11 * w[0]));
}

/// The turns of the second derivative from the products Z = R^T G and
/// DR = D R (column-major) and P = tangent_matrix(B, R): w (P w = r,
/// r = vex(DR^T - DR)), m (P m = g, g = vex(Z - Z^T)) and dm
/// (P dm = dg - dP m). solve(x, y) is y := P^-1 x (or the pseudo-inverse);
/// restrict.right_hand_side(g, w, q) and restrict.turn(w, m, dm) take the
/// parts along P's undetermined eigen-directions out where they enter
/// (Unrestricted: nothing to take).
template <class V, class Solve, class Restrict>
inline void hessian_turns(const V* P, const V* Z, const V* DR, const Solve& solve, const Restrict& restrict, V* w,
                          V* m, V* dm) {
    const V r[3] = {DR[7] - DR[5], DR[2] - DR[6], DR[3] - DR[1]};
    const V g[3] = {Z[5] - Z[7], Z[6] - Z[2], Z[1] - Z[3]};
    solve(r, w);
    solve(g, m);
    // dg = -(tr(Z) I - Z) w, the diagonal tr(Z) - Z(i,i) as the sum of the
    // other two diagonal entries.
    V dg[3];
    dg[0] = (Z[3] * w[1] + Z[6] * w[2]) - (Z[4] + Z[8]) * w[0];
    dg[1] = (Z[1] * w[0] + Z[7] * w[2]) - (Z[0] + Z[8]) * w[1];
    dg[2] = (Z[2] * w[0] + Z[5] * w[1]) - (Z[0] + Z[4]) * w[2];
    V dP1[6], turn[6], dP[6], dPm[3], q[3];
    tangent_matrix_of_product(DR, dP1);
    tangent_matrix_turned(P, w, turn);
    for (int i = 0; i < 6; ++i) dP[i] = dP1[i] + turn[i];
    symmetric_times(dP, m, dPm);
    for (int i = 0; i < 3; ++i) q[i] = dg[i] - dPm[i];
    restrict.right_hand_side(g, w, q);
    solve(q, dm);
    restrict.turn(w, m, dm);
}

/// H := the Hessian-vector product at R = R(B) with P = tangent_matrix(B, R),
/// for the scaled cotangent G and direction D, unscaled: the turns of
/// hessian_turns(), then H = (R [w]x [m]x + R [dm]x)^T.
template <class V, class Solve, class Restrict>
inline void hessian_product(const V* P, const V* R, const V* G, const V* D, const Solve& solve,
                            const Restrict& restrict, V* H) {
    V Z[9], DR[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            Z[i + 3 * j] = column_times_column(R, G, i, j);
            DR[i + 3 * j] = row_times_column(D, R, i, j);
        }
    V w[3], m[3], dm[3];
    hessian_turns(P, Z, DR, solve, restrict, w, m, dm);
    V dR[9], first[9], second[9];
    times_cross_matrix(R, w, dR);
    times_cross_matrix_transposed(dR, m, first);
    times_cross_matrix_transposed(R, dm, second);
    for (int i = 0; i < 9; ++i) H[i] = first[i] + second[i];
}

}  // namespace MAXTRACE_LANE_NAMESPACE
