// The linearisation of the maximiser at one matrix, shared by the first
// derivative (derivative.cpp) and the second (hessian.cpp): A checked and
// scaled, R(A), and the tangent system P w = r ready to be solved, through
// the adjugate of P where that is trusted and through the pseudo-inverse
// over its determined eigen-directions elsewhere. The scalar lane of the
// derivative's kernel (derivative_steps-inl.hpp) is instantiated here, so
// that both files run the same steps.
#ifndef MAXTRACE_EXACT_LINEARISATION_HPP
#define MAXTRACE_EXACT_LINEARISATION_HPP

#include "simd/lanes_scalar.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE scalar_lane
#include "exact/derivative_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

/// What every derivative at A needs: the maximiser, A scaled, and the solve
/// of the tangent system.
struct Linearisation {
    enum class Kind {
        non_finite,  ///< A has a NaN or infinite entry: everything is NaN
        zero,        ///< A = 0: R = I, every derivative 0
        adjugate,    ///< the solve through the adjugate is trusted
        spectral,    ///< the pseudo-inverse through the eigenvalues of P
        graded,      ///< B took the graded route: through its factors (derivative.cpp)
    };
    Kind kind;
    int exponent;  ///< B = 2^exponent A
    double* R;     ///< the maximiser, in storage the caller provides
    double B[9];
    double P[6];  ///< as tangent_matrix() gives it
    scalar_lane::TangentInverse<double> inverse;
    double eigenvalues[3];   ///< of P (spectral only)
    double eigenvectors[9];  ///< columns (spectral only)
    bool graded;             ///< B took the exact route's graded route
    double U[9], sigma[3], V[9];  ///< B = U diag(sigma) V^T (graded only)
};

/// The rotation part of linearise(): A checked and scaled, R written to L.R,
/// L.graded set. Returns whether A is finite and nonzero (the kind then
/// still to be set by linearise_system()); otherwise the kind is non_finite
/// or zero.
bool linearise_rotation(const double* A, Linearisation& L);

/// The tangent system part of linearise(), after linearise_rotation()
/// returned true.
void linearise_system(Linearisation& L);

/// L for A: R written to L.R (bit for bit optimal_rotation(A)), B and the
/// tangent system's solve prepared (for graded B, its factors instead: kind
/// graded), in the caller's floating-point environment.
void linearise(const double* A, Linearisation& L);

/// w := P^-1 r through the adjugate, or P^+ r over the eigenvalues of P above
/// 2^-50 times the largest (adjugate or spectral kinds only).
void solve_linearised(const Linearisation& L, const double* r, double* w);

/// out := the part of x along the eigen-directions of P that the
/// pseudo-inverse leaves out ((I - P P^+) x): zero unless L is spectral with
/// an eigenvalue at most 2^-50 times the largest.
void undetermined_part(const Linearisation& L, const double* x, double* out);

/// A derivative's operand X scaled into [1, 2) by its own power of two.
enum class Operand { non_finite, zero, scaled };
/// Y := 2^exponent X with its largest |entry| in [1, 2) (scaled), or which
/// of the other kinds X is (Y and exponent then unset).
Operand scale_operand(const double* X, double* Y, int& exponent);

/// X := X 2^e, each entry rounded once (as std::ldexp), for any e.
void scale_result(double* X, int e);

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_EXACT_LINEARISATION_HPP
