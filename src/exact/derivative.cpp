// The derivative of the maximiser R(A) = optimal_rotation(A): forward mode
// (JVP), reverse mode (VJP), the Jacobian and the condition number.
//
// 1. B = 2^k A with its largest |entry| in [1, 2), as the exact route scales
//    it, and R = optimal_rotation(A) from the route's kernel on that same B
//    (A is checked and scaled once for both): the maximiser does not change
//    under positive scaling, and its derivative scales as
//    dR(A)[dA] = 2^k dR(B)[dA] exactly.
// 2. The tangent system P w = r of exact/derivative_steps-inl.hpp on B and R,
//    P = tr(S) I - S, S = sym(B R): solved through its adjugate where that
//    is trusted (the smallest eigenvalue of P at least 2^-50 of the largest,
//    the middle one at least 1/48 of it).
// 3. The direction dA (or the cotangent gR) is scaled into [1, 2) by its own
//    power of two 2^j, the right-hand side formed and solved, and the result
//    multiplied by 2^(k - j): a derivative of any size is formed from
//    quantities of order one and rounded once at the end.
// 4. Elsewhere (the maximiser nearly or truly undetermined, or three nearly
//    equal singular values with det < 0) P is diagonalised by cyclic Jacobi
//    rotations and solved through its pseudo-inverse: eigenvalues at most
//    2^-50 of the largest, where the maximiser turns freely or its turn is
//    rounding noise, are left out. The derivative along the determined turns
//    is kept, and nothing is infinite.
#include "common/arithmetic_guard.hpp"

#include "maxtrace/derivative.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/fp_environment.hpp"
#include "common/largest_magnitude.hpp"
#include "common/power_of_two_scaling.hpp"
#include "exact/derivative.hpp"
#include "exact/jacobi_rotation.hpp"
#include "exact/linearisation.hpp"
#include "exact/optimal_rotation.hpp"
#include "simd/target.hpp"

namespace maxtrace {
namespace detail {

namespace {

/// Eigen-directions of P with an eigenvalue at most kDetermined times the
/// largest are left out of the pseudo-inverse.
constexpr double kDetermined = 0x1p-50;

/// Cyclic Jacobi stops once every off-diagonal entry is below this; P is of
/// order one (its trace is at least 2 for B scaled into [1, 2)).
constexpr double kJacobiNegligible = 0x1p-60;
constexpr int kJacobiSweeps = 30;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The eigenvalues and eigenvectors (columns of V) of the symmetric P
/// (tangent_matrix()'s six entries), by cyclic Jacobi rotations: backward
/// stable, whatever the gaps between the eigenvalues.
void symmetric_eigen(const double* P, double* values, double* V) {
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

/// w := P^+ r over the eigenvalues above kDetermined times the largest.
void pseudo_solve(const Linearisation& L, const double* r, double* w) {
    const double largest = std::max(std::max(L.eigenvalues[0], L.eigenvalues[1]), L.eigenvalues[2]);
    w[0] = w[1] = w[2] = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double lambda = L.eigenvalues[k];
        if (!(lambda > kDetermined * largest)) continue;
        const double* v = L.eigenvectors + 3 * k;
        const double c = ((v[0] * r[0] + v[1] * r[1]) + v[2] * r[2]) / lambda;
        for (int i = 0; i < 3; ++i) w[i] = w[i] + c * v[i];
    }
}

}  // namespace

bool linearise_rotation(const double* A, Linearisation& L) {
    const double m = largest_magnitude_of_nine(A);
    if (std::isnan(m)) {
        L.kind = Linearisation::Kind::non_finite;
        std::fill(L.R, L.R + 9, kNaN);
        return false;
    }
    if (m == 0.0) {
        static constexpr double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 9, L.R);
        L.kind = Linearisation::Kind::zero;
        return false;
    }
    // The scaling optimal_rotation_one() does, done once here and shared
    // with the tangent system: R is that of B, bit for bit.
    L.exponent = exponent_into_binade(m, 0);
    scale_by_power_of_two(A, 9, L.exponent, L.B);
    optimal_rotation_scaled(L.B, L.R);
    return true;
}

void linearise_system(Linearisation& L) {
    scalar_lane::tangent_matrix(L.B, L.R, L.P);
    if (scalar_lane::invert_tangent_matrix<double, bool>(L.P, L.inverse)) {
        L.kind = Linearisation::Kind::adjugate;
        return;
    }
    L.kind = Linearisation::Kind::spectral;
    symmetric_eigen(L.P, L.eigenvalues, L.eigenvectors);
}

void linearise(const double* A, Linearisation& L) {
    if (linearise_rotation(A, L)) linearise_system(L);
}

void solve_linearised(const Linearisation& L, const double* r, double* w) {
    if (L.kind == Linearisation::Kind::adjugate) {
        scalar_lane::solve_tangent(L.inverse, r, w);
    } else {
        pseudo_solve(L, r, w);
    }
}

void undetermined_part(const Linearisation& L, const double* x, double* out) {
    out[0] = out[1] = out[2] = 0.0;
    if (L.kind != Linearisation::Kind::spectral) return;
    const double largest = std::max(std::max(L.eigenvalues[0], L.eigenvalues[1]), L.eigenvalues[2]);
    for (int k = 0; k < 3; ++k) {
        if (L.eigenvalues[k] > kDetermined * largest) continue;
        const double* v = L.eigenvectors + 3 * k;
        const double c = (v[0] * x[0] + v[1] * x[1]) + v[2] * x[2];
        for (int i = 0; i < 3; ++i) out[i] = out[i] + c * v[i];
    }
}

Operand scale_operand(const double* X, double* Y, int& exponent) {
    const double m = largest_magnitude_of_nine(X);
    if (std::isnan(m)) return Operand::non_finite;
    if (m == 0.0) return Operand::zero;
    exponent = exponent_into_binade(m, 0);
    scale_by_power_of_two(X, 9, exponent, Y);
    return Operand::scaled;
}

void scale_result(double* X, int e) {
    if (e >= -1022 && e <= 1023) {
        const double factor = power_of_two(e);
        for (int i = 0; i < 9; ++i) X[i] = X[i] * factor;
        return;
    }
    for (int i = 0; i < 9; ++i) X[i] = std::ldexp(X[i], e);
}

namespace {

/// The derivative at L in the direction (tangent) or for the cotangent
/// (cotangent) X: dR, or gA.
inline void derivative_at(const Linearisation& L, const double* X, DerivativeMode mode, double* out) {
    if (L.kind == Linearisation::Kind::non_finite) {
        std::fill(out, out + 9, kNaN);
        return;
    }
    double Y[9];
    int exponent = 0;
    const Operand operand = scale_operand(X, Y, exponent);
    if (operand == Operand::non_finite) {
        std::fill(out, out + 9, kNaN);
        return;
    }
    if (L.kind == Linearisation::Kind::zero || operand == Operand::zero) {
        std::fill(out, out + 9, 0.0);
        return;
    }
    double r[3], w[3];
    if (mode == DerivativeMode::tangent) {
        scalar_lane::tangent_rhs(Y, L.R, r);
    } else {
        scalar_lane::cotangent_rhs(Y, L.R, r);
    }
    solve_linearised(L, r, w);
    if (mode == DerivativeMode::tangent) {
        scalar_lane::times_cross_matrix(L.R, w, out);
    } else {
        scalar_lane::times_cross_matrix_transposed(L.R, w, out);
    }
    scale_result(out, L.exponent - exponent);
}

/// kappa = s1 / (s2 + d s3) from the eigenvalues of P: the smallest is
/// s2 + d s3, and tr(P) / 2 less it is s1.
double condition_of(const Linearisation& L) {
    switch (L.kind) {
    case Linearisation::Kind::non_finite:
        return kNaN;
    case Linearisation::Kind::zero:
        return std::numeric_limits<double>::infinity();
    default:
        break;
    }
    double values[3], vectors[9];
    symmetric_eigen(L.P, values, vectors);
    const double smallest = std::min(std::min(values[0], values[1]), values[2]);
    if (!(smallest > 0.0)) return std::numeric_limits<double>::infinity();
    const double half_trace = 0.5 * ((L.P[0] + L.P[1]) + L.P[2]);
    return (half_trace - smallest) / smallest;
}

/// The single call's derivative steps in registers, where the target the
/// process runs on has them (not with MAXTRACE_SIMD=off, nor on a processor
/// without AVX2): null otherwise. Both ways give the same bits.
DerivativeSteps single_call_steps() {
    static const DerivativeSteps steps = target_entries(Target::automatic).derivative_steps;
    return steps;
}

/// The derivative at A for X (the direction or the cotangent), R written,
/// with the steps in registers where they apply and the portable way
/// otherwise.
void derivative_one(const double* A, const double* X, DerivativeMode mode, DerivativeSteps steps, double* R,
                    double* out) {
    Linearisation L;
    L.R = R;
    if (linearise_rotation(A, L)) {
        if (steps != nullptr && steps(L.B, R, L.exponent, X, mode, out)) return;
        linearise_system(L);
    }
    derivative_at(L, X, mode, out);
}

/// derivative_one() on count matrices; R may be null for the cotangent.
void derivatives_one_by_one(const double* A, const double* X, DerivativeMode mode, DerivativeSteps steps, double* R,
                            double* Out, std::size_t count) {
    double rotation[9];
    for (std::size_t i = 0; i < count; ++i) {
        double* Ri = mode == DerivativeMode::tangent ? R + 9 * i : rotation;
        derivative_one(A + 9 * i, X + 9 * i, mode, steps, Ri, Out + 9 * i);
    }
}

/// The single calls, the lanes a vector range leaves.
void single_calls(const double* A, const double* X, DerivativeMode mode, double* R, double* Out,
                  std::size_t count) noexcept {
    derivatives_one_by_one(A, X, mode, single_call_steps(), R, Out, count);
}

/// The portable target's: the portable steps throughout.
void portable_calls(const double* A, const double* X, DerivativeMode mode, double* R, double* Out,
                    std::size_t count) noexcept {
    derivatives_one_by_one(A, X, mode, nullptr, R, Out, count);
}

void derivative_range_on(const double* A, const double* X, DerivativeMode mode, double* R, double* Out, std::size_t n,
                         Target target) {
    const DefaultArithmetic default_arithmetic;
    const TargetEntries& entries = target_entries(target);
    entries.derivative_range(A, X, mode, R, Out, n,
                             entries.target == Target::portable ? portable_calls : single_calls);
}

}  // namespace

void optimal_rotation_jvp_one(const double* A, const double* dA, double* R, double* dR) noexcept {
    derivative_one(A, dA, DerivativeMode::tangent, single_call_steps(), R, dR);
}

void optimal_rotation_vjp_one(const double* A, const double* gR, double* gA) noexcept {
    double R[9];
    derivative_one(A, gR, DerivativeMode::cotangent, single_call_steps(), R, gA);
}

void optimal_rotation_jvp_range_on(const double* A, const double* dA, double* R, double* dR, std::size_t n,
                                   Target target) noexcept {
    derivative_range_on(A, dA, DerivativeMode::tangent, R, dR, n, target);
}

void optimal_rotation_vjp_range_on(const double* A, const double* gR, double* gA, std::size_t n,
                                   Target target) noexcept {
    derivative_range_on(A, gR, DerivativeMode::cotangent, nullptr, gA, n, target);
}

}  // namespace detail

Tangent optimal_rotation_jvp(const Mat3& A, const Mat3& dA) {
    const detail::DefaultArithmetic default_arithmetic;
    Tangent t;
    detail::optimal_rotation_jvp_one(A.data(), dA.data(), t.R.data(), t.dR.data());
    return t;
}

Mat3 optimal_rotation_vjp(const Mat3& A, const Mat3& gR) {
    const detail::DefaultArithmetic default_arithmetic;
    Mat3 gA;
    detail::optimal_rotation_vjp_one(A.data(), gR.data(), gA.data());
    return gA;
}

std::array<double, 81> optimal_rotation_jacobian(const Mat3& A) {
    const detail::DefaultArithmetic default_arithmetic;
    double R[9];
    detail::Linearisation L;
    L.R = R;
    detail::linearise(A.data(), L);
    std::array<double, 81> J;
    for (int c = 0; c < 9; ++c) {
        double E[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        E[c] = 1.0;
        detail::derivative_at(L, E, detail::DerivativeMode::tangent, J.data() + 9 * c);
    }
    return J;
}

double optimal_rotation_condition(const Mat3& A) {
    const detail::DefaultArithmetic default_arithmetic;
    double R[9];
    detail::Linearisation L;
    L.R = R;
    detail::linearise(A.data(), L);
    return detail::condition_of(L);
}

}  // namespace maxtrace
