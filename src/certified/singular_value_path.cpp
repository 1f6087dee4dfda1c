// The singular-value path: the last stage for a non-symmetric A when method
// is 1 or the Newton iteration failed. It assembles a singular value
// decomposition of A from the closed-form kernels (eigval and eigves on A^T A,
// then umxves) and builds R from it with the determinant sign fix.
#include "common/arithmetic_guard.hpp"

#include "certified/closed_form/vec3.hpp"
#include "certified/closed_form/in_default_mode.hpp"
#include "certified/products.hpp"
#include "certified/stages.hpp"

namespace maxtrace {
namespace detail {

// ---------------------------------------------------------------------------
// Singular-value path. With A = U^ diag(sigma) V^^T (U = U^^T, V = V^^T hold
// the singular vectors in rows), R = V^ diag(1, 1, d) U^^T with d = -1 when
// det U det V < 0 maximises trace(R A) = sigma1 + sigma2 + sign(det A) sigma3.
// ---------------------------------------------------------------------------

void singular_value_path(const Mat3& A, Mat3& R, const Tolerance& t) {
    // M = A^T A, all nine entries (its symmetry is not used to save work).
    const Mat3 M = transpose_product(A, A);

    double lmin, lmid, lmax;
    eigval_in_default_mode(M, lmin, lmid, lmax, t.tol);
    // M is positive semidefinite: values below tol (rounding, or singular
    // values below sqrt(tol)) are taken as 0.
    if (lmin < t.tol) lmin = 0.0;
    if (lmid < t.tol) lmid = 0.0;
    if (lmax < t.tol) lmax = 0.0;
    Vec3 mu{lmax, lmid, lmin};

    Mat3 V;
    eigves_in_default_mode(M, mu, V, t.tol, t.ntol);
    Mat3 U;
    umxves_in_default_mode(A, mu, V, U, t.tol);

    // Orientation: flip v3 when det U det V < 0, so that det R = +1.
    if (determinant(U) * determinant(V) < 0.0) {
        for (int j = 1; j <= 3; ++j) V[at(3, j)] = -V[at(3, j)];
    }

    // R = V^T U = v1 u1^T + v2 u2^T + v3 u3^T.
    R = transpose_product(V, U);
}

}  // namespace detail
}  // namespace maxtrace
