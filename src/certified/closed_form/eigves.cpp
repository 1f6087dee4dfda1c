// Orthonormal eigenvector basis of a symmetric 3x3 matrix, one vector per row.
//
// Rows 1 and 3 are the eigenvectors of the extreme eigenvalues mu1 and mu3,
// found by the cross-product procedure of eigvec; row 2 is their normalised
// cross product, orthogonal to both by construction (mu2 is never read). When
// a shift M - mu_i*I has rank one (a double eigenvalue) the rank-one fallback
// builds the two vectors of the eigenspace together with the remaining one.
#include "common/arithmetic_guard.hpp"
#include "certified/closed_form/shifted_columns.hpp"
#include "common/fp_environment.hpp"
#include "certified/closed_form/in_default_mode.hpp"
#include "maxtrace/kernels.hpp"

namespace maxtrace {

namespace {

using detail::row;
using detail::set_row;

constexpr Mat3 identity{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

// Rank-one fallback with index i (1, 2 or 3) on the shift s. u, the longest
// column normalised, is the normal of a two-dimensional eigenspace spanned by
// w = (u x h)/|u x h| and (w x u)/|w x u|. Row i takes w, row 2 the second
// spanning vector, and u the remaining row (row 3 for i = 1, row 1 otherwise).
// For i = 2, row 3 keeps the vector of mu3. Any failed length test: V = I.
void rank_one_fallback(const detail::ShiftedColumns& s, int i, Mat3& V, double tol) {
    Vec3 u;
    Vec3 w;
    if (!detail::longest_column_direction(s, u, tol) || !detail::orthogonal_direction(u, w, tol)) {
        V = identity;
        return;
    }
    set_row(V, i, w);
    const Vec3 z = detail::cross(w, u);
    const double len = detail::length(z);
    if (len < tol) {
        V = identity;
        return;
    }
    set_row(V, 2, detail::divided(z, len));
    set_row(V, i == 1 ? 3 : 1, u);
}

// The vector of row i for the eigenvalue lambda. Returns false when the
// routine has finished (V set to the identity or by the fallback), true when
// row i holds a unit eigenvector. The shift is kept for the middle row.
bool extreme_row(const Mat3& M, double lambda, int i, Mat3& V, detail::ShiftedColumns& s, double tol,
                 double ntol) {
    s = detail::shift_columns(M, lambda, tol, ntol);
    if (s.n == 0) {
        // M is within the tolerance of lambda*I: every basis is an eigenbasis.
        V = identity;
        return false;
    }
    Vec3 v;
    if (s.n >= 2 && detail::cross_product_vector(s, v, tol, ntol)) {
        set_row(V, i, v);
        return true;
    }
    rank_one_fallback(s, i, V, tol);
    return false;
}

}  // namespace

namespace detail {

void eigves_in_default_mode(const Mat3& M, const Vec3& mu, Mat3& V, const double& tol, const double& ntol) {
    detail::ShiftedColumns s;
    if (!extreme_row(M, mu[0], 1, V, s, tol, ntol)) return;
    if (!extreme_row(M, mu[2], 3, V, s, tol, ntol)) return;

    // Middle row: row 1 x row 3. When the two came out parallel, the fallback
    // runs on the shift for mu3.
    const Vec3 y = detail::cross(row(V, 1), row(V, 3));
    set_row(V, 2, y);
    const double len = detail::length(y);
    if (len < tol) {
        rank_one_fallback(s, 2, V, tol);
        return;
    }
    set_row(V, 2, detail::divided(y, len));
}

}  // namespace detail

void eigves(const Mat3& M, const Vec3& mu, Mat3& V, const double& tol, const double& ntol) {
    const detail::DefaultArithmetic default_arithmetic;
    detail::eigves_in_default_mode(M, mu, V, tol, ntol);
}

}  // namespace maxtrace
