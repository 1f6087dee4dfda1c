// The graded route of the exact route: the rotation maximising trace(R B) by
// orthogonal transformations of one row or one column at a time, for the
// matrices whose small singular values live in small rows or columns
// (graded_test-inl.hpp says which).
#ifndef MAXTRACE_EXACT_GRADED_ROUTE_HPP
#define MAXTRACE_EXACT_GRADED_ROUTE_HPP

namespace maxtrace {
namespace detail {

/// Whether the exact route gives B to graded_quaternion(): the quaternion
/// steps' own test, asked in the scalar lane.
/// @param[in] B nine doubles, column-major, largest |entry| in [1, 2)
bool graded_input(const double* B) noexcept;

/// B = U diag(sigma) V^T with U and V rotations (column-major), by the route
/// of graded_quaternion(): sigma holds the singular values, each to its own
/// relative accuracy for graded B, the smallest negated where det B < 0;
/// so V U^T is the maximiser, and sigma_i + sigma_j the eigenvalues of the
/// derivative's tangent matrix.
/// @param[in]  B     nine doubles, column-major, largest |entry| in [1, 2)
/// @param[out] U     nine doubles
/// @param[out] sigma three doubles
/// @param[out] V     nine doubles
void graded_decomposition(const double* B, double* U, double* sigma, double* V) noexcept;

/// The quaternion of a rotation maximising trace(R B), by Householder QR of
/// B with its rows sorted and its columns pivoted, then one-sided Jacobi on
/// the triangular factor's transpose. Each row and column of B keeps its own
/// relative accuracy through both, so for B = D1 G D2 (D1, D2 diagonal)
/// the rotation is accurate to about eps times the condition of G, whatever
/// the sizes in D1 and D2.
/// @param[in]  B nine doubles, column-major, largest |entry| in [1, 2)
/// @param[out] quaternion four doubles (w, x, y, z), unit to rounding
void graded_quaternion(const double* B, double* quaternion) noexcept;

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_EXACT_GRADED_ROUTE_HPP
