// One unit eigenvector of a symmetric 3x3 matrix for a given eigenvalue, from
// cross products of the columns of A - lambda*I (see shifted_columns.hpp).
#include "common/arithmetic_guard.hpp"
#include "certified/closed_form/shifted_columns.hpp"
#include "common/fp_environment.hpp"
#include "certified/closed_form/in_default_mode.hpp"
#include "maxtrace/kernels.hpp"

namespace maxtrace {

namespace {

constexpr Vec3 third_axis{0.0, 0.0, 1.0};

// Rank-one shift: a unit vector orthogonal to the longest column, which spans
// the eigenspace's normal. (0, 0, 1) when no column is long enough.
Vec3 rank_one_fallback(const detail::ShiftedColumns& s, double tol) {
    Vec3 u;
    Vec3 w;
    if (!detail::longest_column_direction(s, u, tol)) return third_axis;
    if (!detail::orthogonal_direction(u, w, tol)) return third_axis;
    return w;
}

}  // namespace

namespace detail {

void eigvec_in_default_mode(const Mat3& A, const double& lambda, Vec3& v, const double& tol, const double& ntol) {
    const detail::ShiftedColumns s = detail::shift_columns(A, lambda, tol, ntol);
    if (s.n == 0) {
        // A - lambda*I is negligible: every vector is an eigenvector.
        v = third_axis;
        return;
    }
    if (s.n >= 2 && detail::cross_product_vector(s, v, tol, ntol)) return;
    v = rank_one_fallback(s, tol);
}

}  // namespace detail

void eigvec(const Mat3& A, const double& lambda, Vec3& v, const double& tol, const double& ntol) {
    const detail::DefaultArithmetic default_arithmetic;
    detail::eigvec_in_default_mode(A, lambda, v, tol, ntol);
}

}  // namespace maxtrace
