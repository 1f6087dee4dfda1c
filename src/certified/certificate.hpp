// Internal to the specified route: the certificate of its results.
#ifndef MAXTRACE_SPECIFIED_CERTIFICATE_HPP
#define MAXTRACE_SPECIFIED_CERTIFICATE_HPP

#include "maxtrace/maxtrace.hpp"

namespace maxtrace {
namespace detail {

/// Bound on max|R^T R - I| and |det R - 1| that a result must meet.
constexpr double rotation_tolerance = 1e-6;

/// det Y expanded along the first row (used for decisions; the solver's own
/// paths use the determinant in their fixed order).
double determinant_by_cofactors(const Mat3& Y);

/// ||X||_F, the squares summed in storage order.
double frobenius_norm(const Mat3& X);

/// True when max|R^T R - I| <= 1e-6 and |det R - 1| <= 1e-6 (false for a
/// not-a-number).
bool is_certified_rotation(const Mat3& R);

/// Whether R, a result of the paths for A, is sound: a rotation within 1e-6
/// whose trace(R A) is within 1e-6 |A|_F of the largest. Where the decision
/// needs the maximiser, it is left in `maximiser` and `have_maximiser` set.
bool is_sound(const Mat3& R, const Mat3& A, Mat3& maximiser, bool& have_maximiser);

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SPECIFIED_CERTIFICATE_HPP
