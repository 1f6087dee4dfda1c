// The second derivative of the maximiser: Hessian-vector products of
// f(A) = sum_ij gR(i,j) R(A)(i,j), the derivative along dA of the gradient
// gA = optimal_rotation_vjp(A, gR).
//
// The gradient is gA = (R [m]x)^T with P m = g, g = vex(R^T gR - gR^T R)
// (derivative_steps-inl.hpp). Along dA the maximiser moves as dR = R [w]x,
// P w = r = vex(R^T dA^T - dA R), and differentiating P m = g once more,
//     dP m + P dm = dg,   dg = vex(dR^T gR - gR^T dR),
//     dP = tr(dS) I - dS,  dS = sym(dA R + A dR),
// so that
//     H = d gA = (dR [m]x + R [dm]x)^T,   P dm = dg - dP m.
// Everything is solved with the one factorisation of P the first derivative
// uses: three right-hand sides r, g and dg - dP m.
//
// Symmetry. <dB, H(dA)> = <dA, H(dB)> holds in exact arithmetic wherever P
// is invertible: with w' the turn of dB, dm . r(dB) = (dg - dP m) . w', and
// the terms that are not symmetric in (w, w') on their own cancel because
// r(dB) = P w' and g = P m. Where the maximiser is not unique (or its turn
// is rounding noise) the pseudo-inverse P^+ replaces P^-1, exactly as for the
// first derivative, and those two identities hold only for the parts of r
// and g along the determined eigen-directions of P. The parts along the
// others are taken out where they enter: g's part n_g adds w x n_g / 2 to
// dg (its share of the skew part of R^T gR), and of the skew part of
// [w]x [m]x = sym + [w x m]x / 2, which pairs with r(dB), half the part of
// w x m along the undetermined directions is taken out of dm. So H is
// symmetric there too, and finite for every finite input.
//
// Scaling. With B = 2^k A, G = 2^a gR and D = 2^b dA each brought into
// [1, 2) (linearisation.hpp), H is linear in gR and dA and the Hessian of
// the scale-free R(A) scales as 1 / |A|^2:
//     H(A, gR, dA) = 2^(2k - a - b) H(B, G, D),
// all of whose intermediates are of order one times powers of kappa.
#include "common/arithmetic_guard.hpp"

#include "maxtrace/derivative.hpp"

#include <algorithm>
#include <limits>

#include "common/fp_environment.hpp"
#include "exact/hessian.hpp"
#include "exact/linearisation.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE scalar_lane
#include "exact/hessian_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The corrections of the pseudo-inverse (see the head of the file): the part
/// n of g along the undetermined directions adds w x n / 2 to the right-hand
/// side, and the part of w x m along them is taken out of dm by half.
struct Restricted {
    const Linearisation& L;
    void right_hand_side(const double* g, const double* w, double* q) const {
        double n[3], wn[3];
        undetermined_part(L, g, n);
        scalar_lane::cross_product(w, n, wn);
        for (int i = 0; i < 3; ++i) q[i] = q[i] + 0.5 * wn[i];
    }
    void turn(const double* w, const double* m, double* dm) const {
        double wm[3], u[3];
        scalar_lane::cross_product(w, m, wm);
        undetermined_part(L, wm, u);
        for (int i = 0; i < 3; ++i) dm[i] = dm[i] - 0.5 * u[i];
    }
};

/// The single call's steps in registers, where the target the process runs
/// on has them (not with MAXTRACE_SIMD=off, nor on a processor without
/// AVX2): null otherwise. Both ways give the same bits.
HessianSteps single_call_steps() {
    static const HessianSteps steps = target_entries(Target::automatic).hessian_steps;
    return steps;
}

/// H(B, G, D) at the linearisation L (adjugate or spectral), unscaled.
void hessian_product_scaled(const Linearisation& L, const double* G, const double* D, double* H) {
    if (L.kind == Linearisation::Kind::adjugate) {
        const auto solve = [&L](const double* x, double* y) { scalar_lane::solve_tangent(L.inverse, x, y); };
        scalar_lane::hessian_product(L.P, L.R, G, D, solve, scalar_lane::Unrestricted{}, H);
        return;
    }
    const auto solve = [&L](const double* x, double* y) { solve_linearised(L, x, y); };
    scalar_lane::hessian_product(L.P, L.R, G, D, solve, Restricted{L}, H);
}

/// The single call, with the steps in registers where they are given and
/// apply.
void hessian_one(const double* A, const double* gR, const double* dA, HessianSteps steps, double* H) {
    double R[9];
    Linearisation L;
    L.R = R;
    const bool finite_nonzero = linearise_rotation(A, L);
    double G[9], D[9];
    int a = 0, b = 0;
    const Operand cotangent = scale_operand(gR, G, a);
    const Operand direction = scale_operand(dA, D, b);
    const bool matrix_non_finite = !finite_nonzero && L.kind == Linearisation::Kind::non_finite;
    if (matrix_non_finite || cotangent == Operand::non_finite || direction == Operand::non_finite) {
        std::fill(H, H + 9, kNaN);
        return;
    }
    if (!finite_nonzero || cotangent == Operand::zero || direction == Operand::zero) {
        std::fill(H, H + 9, 0.0);
        return;
    }
    if (steps != nullptr && steps(L.B, R, G, D, H)) {
        scale_result(H, 2 * L.exponent - a - b);
        return;
    }
    linearise_system(L);
    hessian_product_scaled(L, G, D, H);
    scale_result(H, 2 * L.exponent - a - b);
}

/// The single calls, the lanes a vector range leaves.
void single_calls(const double* A, const double* gR, const double* dA, double* H, std::size_t count) noexcept {
    const HessianSteps steps = single_call_steps();
    for (std::size_t i = 0; i < count; ++i) hessian_one(A + 9 * i, gR + 9 * i, dA + 9 * i, steps, H + 9 * i);
}

/// The portable target's: the portable steps throughout, so that it checks
/// the single calls' steps in registers bit for bit.
void portable_calls(const double* A, const double* gR, const double* dA, double* H, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) hessian_one(A + 9 * i, gR + 9 * i, dA + 9 * i, nullptr, H + 9 * i);
}

}  // namespace

void optimal_rotation_hvp_one(const double* A, const double* gR, const double* dA, double* H) noexcept {
    hessian_one(A, gR, dA, single_call_steps(), H);
}

void optimal_rotation_hvp_range(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                                Target target) noexcept {
    const DefaultArithmetic default_arithmetic;
    const TargetEntries& entries = target_entries(target);
    entries.hessian_range(A, gR, dA, H, n, entries.target == Target::portable ? portable_calls : single_calls);
}

}  // namespace detail

Mat3 optimal_rotation_hvp(const Mat3& A, const Mat3& gR, const Mat3& dA) {
    const detail::DefaultArithmetic default_arithmetic;
    Mat3 H;
    detail::optimal_rotation_hvp_one(A.data(), gR.data(), dA.data(), H.data());
    return H;
}

}  // namespace maxtrace
