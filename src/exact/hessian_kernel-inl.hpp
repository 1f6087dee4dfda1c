// The second derivative of the maximiser (Hessian-vector products), written
// once for a lane type like the first derivative's kernel and included after
// it (derivative_kernel-inl.hpp), whose pieces it runs: compiled for one
// double (the single calls) and for vector registers (the batches), the same
// sequence of separately rounded operations in every lane.
//
// No include guard: included once per lane type, inside namespace
// maxtrace::detail with MAXTRACE_LANE_NAMESPACE naming the lane's namespace,
// after derivative_kernel-inl.hpp for the same lane.
//
// The mathematics (hessian.cpp has the derivation): with w the turn along
// the direction D (P w = r), m that of the cotangent G (P m = g) and
// dR = R [w]x,
//     P dm = dg - dP m,   dg = vex(dR^T G - G^T dR),
//     dP = tr(dS) I - dS,  dS = sym(D R + B dR),
//     H = (dR [m]x + R [dm]x)^T.

namespace MAXTRACE_LANE_NAMESPACE {

/// The pseudo-inverse's corrections where P is invertible: none.
struct Unrestricted {
    template <class V>
    void right_hand_side(const V*, const V*, V*) const {}
    template <class V>
    void turn(const V*, const V*, V*) const {}
};

/// H := the Hessian-vector product at B (scaled) with R = R(B), for the
/// scaled cotangent G and direction D, unscaled. solve(x, y) is y := P^-1 x
/// (or the pseudo-inverse); restrict.right_hand_side(g, w, q) and
/// restrict.turn(w, m, dm) take the parts along P's undetermined
/// eigen-directions out where they enter (Unrestricted: nothing to take).
template <class V, class Solve, class Restrict>
inline void hessian_product(const V* B, const V* R, const V* G, const V* D, const Solve& solve,
                            const Restrict& restrict, V* H) {
    V r[3], w[3], g[3], m[3];
    tangent_rhs(D, R, r);
    solve(r, w);
    cotangent_rhs(G, R, g);
    solve(g, m);
    V dR[9];
    times_cross_matrix(R, w, dR);
    V dg[3], dP[6], dPm[3], q[3];
    cotangent_rhs(G, dR, dg);
    tangent_matrix_derivative(B, R, D, dR, dP);
    symmetric_times(dP, m, dPm);
    for (int i = 0; i < 3; ++i) q[i] = dg[i] - dPm[i];
    restrict.right_hand_side(g, w, q);
    V dm[3];
    solve(q, dm);
    restrict.turn(w, m, dm);
    V first[9], second[9];
    times_cross_matrix_transposed(dR, m, first);
    times_cross_matrix_transposed(R, dm, second);
    for (int i = 0; i < 9; ++i) H[i] = first[i] + second[i];
}

}  // namespace MAXTRACE_LANE_NAMESPACE
