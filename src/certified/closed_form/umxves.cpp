// Left singular vectors of a 3x3 matrix from its right singular vectors.
//
// Given unit eigenvectors v_k of A^T A (rows of V) and the eigenvalues mu_k,
// largest first, u_k = A v_k / sqrt(mu_k) (rows of U). Where mu2 or mu3 is
// below tol the image would be dominated by rounding, so the missing rows are
// completed by normalised cross products instead, which keeps U a full set.
#include "common/arithmetic_guard.hpp"
#include <cmath>
#include <string>

#include "certified/closed_form/vec3.hpp"
#include "common/fp_environment.hpp"
#include "certified/closed_form/in_default_mode.hpp"
#include "maxtrace/kernels.hpp"

namespace maxtrace {

namespace {

using detail::at;
using detail::row;
using detail::set_row;

// Row k of U := A v_k / sigma, used as it comes (no renormalisation).
void image_row(const Mat3& A, const Mat3& V, int k, double sigma, Mat3& U) {
    for (int i = 1; i <= 3; ++i) {
        U[at(k, i)] = ((A[at(i, 1)] * V[at(k, 1)] + A[at(i, 2)] * V[at(k, 2)]) + A[at(i, 3)] * V[at(k, 3)]) / sigma;
    }
}

// Row 3 of U := (u1 x u2)/|u1 x u2|; stop 110 when it is too short.
void cross_row3(Mat3& U, double tol) {
    const Vec3 z = detail::cross(row(U, 1), row(U, 2));
    const double len = detail::length(z);
    if (len < tol) throw stop_error(110);
    set_row(U, 3, detail::divided(z, len));
}

}  // namespace

namespace detail {

void umxves_in_default_mode(const Mat3& A, Vec3& mu, const Mat3& V, Mat3& U, const double& tol) {
    if (mu[0] < tol) {
        U = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
        return;
    }
    mu[0] = std::sqrt(mu[0]);
    image_row(A, V, 1, mu[0], U);

    if (mu[1] < tol) {
        // Rows 2 and 3 from u1 alone: u1 x h is orthogonal to u1, and so is
        // u1 x u2 to both.
        const Vec3 u1 = row(U, 1);
        const Vec3 w = detail::cross(u1, detail::auxiliary(u1));
        const double len = detail::length(w);
        if (len < tol) throw stop_error(100);
        set_row(U, 2, detail::divided(w, len));
        cross_row3(U, tol);
        return;
    }
    mu[1] = std::sqrt(mu[1]);
    image_row(A, V, 2, mu[1], U);

    if (mu[2] < tol) {
        cross_row3(U, tol);
        return;
    }
    mu[2] = std::sqrt(mu[2]);
    image_row(A, V, 3, mu[2], U);
}

}  // namespace detail

void umxves(const Mat3& A, Vec3& mu, const Mat3& V, Mat3& U, const double& tol) {
    const detail::DefaultArithmetic default_arithmetic;
    detail::umxves_in_default_mode(A, mu, V, U, tol);
}

}  // namespace maxtrace
