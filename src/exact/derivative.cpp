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
// 5. Where B took the exact route's graded route, P's small eigenvalues
//    s_i + s_j are below eps |B| and lost to its sums; the derivative then
//    comes from that route's factors B = U diag(s) V^T, which hold them to
//    their own relative accuracy (graded_derivative()). The second
//    derivative (hessian.cpp) keeps the tangent system throughout.
#include "common/arithmetic_guard.hpp"

#include "maxtrace/derivative.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/fp_environment.hpp"
#include "common/largest_magnitude.hpp"
#include "common/power_of_two_scaling.hpp"
#include "exact/derivative.hpp"
#include "exact/graded_route.hpp"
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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

/// The smallest largest |entry| of a row (rows) or of a column of B.
double smallest_line(const double* B, bool rows) {
    double smallest = 0.0;
    for (int l = 0; l < 3; ++l) {
        double m = 0.0;
        for (int k = 0; k < 3; ++k) m = std::max(m, std::fabs(rows ? B[l + 3 * k] : B[k + 3 * l]));
        smallest = l == 0 ? m : std::min(smallest, m);
    }
    return smallest;
}

/// U, sigma and V of graded B for the derivative. The graded route holds
/// each row and column of B to its relative accuracy, and with them U's
/// small entries (from the reflections of B's columns) entry by entry, but
/// V's only to eps times each column's length (from the Jacobi rotations);
/// X = U^T dA V needs the small entries of both factors. B^T = V S U^T,
/// decomposed by the same route, gives V from reflections of B's rows, so
/// U is taken from B's decomposition and V from B^T's, each column of the
/// latter matched to the column of B's own V it agrees with (to rounding:
/// its cosine with it within kMatched of 1) and given its sign. Where the
/// columns do not match one to one (nearly equal singular values, whose
/// vectors either decomposition may turn within their plane), B's own
/// factors are kept, transposed first for a matrix graded more by columns
/// than by rows, which puts its graded side on the left.
void graded_factors(Linearisation& L) {
    constexpr double kMatched = 0x1p-20;
    double Bt[9];
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) Bt[i + 3 * j] = L.B[j + 3 * i];
    }
    double U2[9], sigma2[3], V2[9];
    graded_decomposition(L.B, L.U, L.sigma, L.V);
    graded_decomposition(Bt, U2, sigma2, V2);
    double V[9];
    bool used[3] = {false, false, false};
    bool matched = true;
    for (int k = 0; k < 3 && matched; ++k) {
        int best = 0;
        double best_cosine = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double c = (L.V[3 * k] * U2[3 * j] + L.V[1 + 3 * k] * U2[1 + 3 * j]) + L.V[2 + 3 * k] * U2[2 + 3 * j];
            if (std::fabs(c) > std::fabs(best_cosine)) {
                best = j;
                best_cosine = c;
            }
        }
        matched = !used[best] && std::fabs(best_cosine) >= 1.0 - kMatched;
        used[best] = true;
        for (int i = 0; i < 3; ++i) V[i + 3 * k] = best_cosine < 0.0 ? -U2[i + 3 * best] : U2[i + 3 * best];
    }
    // Columns that match only because their singular values are nearly
    // equal are no pairing: within their plane either decomposition may
    // turn its vectors by up to eps over the relative gap, and U of one with
    // V of the other would then be out of step by that much. Singular
    // values closer than kSeparated relative to the larger keep B's own
    // factors, which are paired by construction.
    constexpr double kSeparated = 0x1p-10;
    for (int j = 0; j < 3 && matched; ++j) {
        for (int k = j + 1; k < 3 && matched; ++k) {
            const double larger = std::fmax(L.sigma[j], L.sigma[k]);
            matched = std::fabs(L.sigma[j] - L.sigma[k]) > kSeparated * larger;
        }
    }
    if (matched) {
        std::copy(V, V + 9, L.V);
    } else if (smallest_line(L.B, false) < smallest_line(L.B, true)) {
        graded_decomposition(Bt, L.V, L.sigma, L.U);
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
    L.graded = optimal_rotation_scaled(L.B, L.R);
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
    if (!linearise_rotation(A, L)) return;
    if (L.graded) {
        L.kind = Linearisation::Kind::graded;
        graded_factors(L);
    } else {
        linearise_system(L);
    }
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

/// C = A^T B (transposed) or A B (not), 3x3 column-major, each entry
/// summed left to right.
void product(const double* A, bool transposed, const double* B, double* C) {
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const double a0 = transposed ? A[3 * i] : A[i], a1 = transposed ? A[1 + 3 * i] : A[i + 3];
            const double a2 = transposed ? A[2 + 3 * i] : A[i + 6];
            C[i + 3 * j] = (a0 * B[3 * j] + a1 * B[1 + 3 * j]) + a2 * B[2 + 3 * j];
        }
    }
}

/// The derivative for graded B = U diag(sigma) V^T, where R = V U^T. With
/// Q = R^T = U V^T and A = Q H, H = V diag(sigma) V^T, the skew
/// Q^T dQ = V O V^T has O(i, j) = (X(i, j) - X(j, i)) / (sigma_i + sigma_j),
/// X = U^T dA V, and dR = -V O U^T = -R (U O U^T): written so, with the R
/// returned (built from its quaternion, a rounding away from V U^T), R^T dR
/// is skew to rounding relative to dR. Its adjoint: gA = -U K V^T with K
/// the same of Y = U^T R^T gR U. Every factor comes from the graded route,
/// so a small sigma_i + sigma_j is known to its own relative accuracy, and
/// X of a graded dA to its own; a sum that is not positive (the maximiser
/// not unique) leaves its turn out, as the pseudo-inverse does.
///
/// O may lie beyond the double range (a turn barely determined, a dA not
/// graded like A): then O is formed times 2^-k, k the smallest that keeps
/// it below 2^1000, and the returned k is left for the caller's final
/// scaling, which overflows to infinity only the entries that are beyond
/// the range (no infinity meets a zero in the products).
int graded_derivative(const Linearisation& L, const double* Y, DerivativeMode mode, double* out) {
    const bool tangent = mode == DerivativeMode::tangent;
    double T[9], X[9], O[9], difference[9], sum[9], Ut[9];
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) Ut[i + 3 * j] = L.U[j + 3 * i];
    }
    if (tangent) {
        product(Y, false, L.V, T);  // X = U^T (Y V)
        product(L.U, true, T, X);
    } else {
        double S[9];
        product(L.R, true, Y, S);  // X = U^T ((R^T Y) U)
        product(S, false, L.U, T);
        product(L.U, true, T, X);
    }
    int k = 0;
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const int e = i + 3 * j;
            sum[e] = L.sigma[i] + L.sigma[j];
            difference[e] = X[e] - X[j + 3 * i];
            if (i != j && sum[e] > 0.0 && difference[e] != 0.0) {
                k = std::max(k, binary_exponent(std::fabs(difference[e])) - binary_exponent(sum[e]) - 1000);
            }
        }
    }
    for (int e = 0; e < 9; ++e) {
        const bool off_diagonal = e % 4 != 0;
        O[e] = off_diagonal && sum[e] > 0.0 ? (k == 0 ? difference[e] : std::ldexp(difference[e], -k)) / sum[e] : 0.0;
    }
    if (tangent) {
        // dR = -R (U (O U^T)).
        double K[9];
        product(O, false, Ut, T);
        product(L.U, false, T, K);
        product(L.R, false, K, out);
    } else {
        // gA = -U (O V^T).
        double Vt[9];
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) Vt[i + 3 * j] = L.V[j + 3 * i];
        }
        product(O, false, Vt, T);
        product(L.U, false, T, out);
    }
    for (int e = 0; e < 9; ++e) out[e] = -out[e];
    return k;
}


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
    if (L.kind == Linearisation::Kind::graded) {
        const int k = graded_derivative(L, Y, mode, out);
        scale_result(out, (L.exponent - exponent) + k);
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
    case Linearisation::Kind::graded: {
        // s1 the largest sigma (positive), s2 + d s3 the sum of the others.
        const double* s = L.sigma;
        const int k = s[0] >= s[1] && s[0] >= s[2] ? 0 : (s[1] >= s[2] ? 1 : 2);
        const double rest = s[(k + 1) % 3] + s[(k + 2) % 3];
        return rest > 0.0 ? s[k] / rest : std::numeric_limits<double>::infinity();
    }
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
        if (L.graded) {
            L.kind = Linearisation::Kind::graded;
            graded_factors(L);
        } else {
            if (steps != nullptr && steps(L.B, R, L.exponent, X, mode, out)) return;
            linearise_system(L);
        }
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
