// The kernels as the solver calls them: already inside a public entry point,
// so already in the default floating-point mode. The public kernels of
// maxtrace/kernels.hpp are these behind a DefaultArithmetic, for callers that
// use a kernel on its own.
#ifndef MAXTRACE_SPECIFIED_CLOSED_FORM_IN_DEFAULT_MODE_HPP
#define MAXTRACE_SPECIFIED_CLOSED_FORM_IN_DEFAULT_MODE_HPP

#include "maxtrace/maxtrace.hpp"

namespace maxtrace {
namespace detail {

void eigval_in_default_mode(const Mat3& A, double& lmin, double& lmid, double& lmax, const double& tol);
void eigvec_in_default_mode(const Mat3& A, const double& lambda, Vec3& v, const double& tol, const double& ntol);
void eigves_in_default_mode(const Mat3& M, const Vec3& mu, Mat3& V, const double& tol, const double& ntol);
void umxves_in_default_mode(const Mat3& A, Vec3& mu, const Mat3& V, Mat3& U, const double& tol);

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SPECIFIED_CLOSED_FORM_IN_DEFAULT_MODE_HPP
