// The certificate's test that a computed R is a rotation: max|R^T R - I| and
// |det R - 1| within 1e-6. The trace half of the certificate, against the
// optimum, is in src/specified/maxtrace.cpp.
#include "common/arithmetic_guard.hpp"

#include "specified/certificate.hpp"

#include <cmath>

#include "specified/closed_form/vec3.hpp"

namespace maxtrace {
namespace detail {

double determinant_by_cofactors(const Mat3& Y) {
    return Y[at(1, 1)] * (Y[at(2, 2)] * Y[at(3, 3)] - Y[at(2, 3)] * Y[at(3, 2)]) -
           Y[at(1, 2)] * (Y[at(2, 1)] * Y[at(3, 3)] - Y[at(2, 3)] * Y[at(3, 1)]) +
           Y[at(1, 3)] * (Y[at(2, 1)] * Y[at(3, 2)] - Y[at(2, 2)] * Y[at(3, 1)]);
}

double frobenius_norm(const Mat3& X) {
    double s = 0.0;
    for (double x : X) s += x * x;
    return std::sqrt(s);
}

bool is_certified_rotation(const Mat3& R) {
    // R^T R is symmetric entry for entry (the same products, commuted), so
    // the upper triangle holds every distinct value.
    double err = 0.0;
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= j; ++i) {
            double g = (R[at(1, i)] * R[at(1, j)] + R[at(2, i)] * R[at(2, j)]) + R[at(3, i)] * R[at(3, j)];
            if (i == j) g -= 1.0;
            const double a = std::fabs(g);
            if (!(a <= err)) err = a;  // a not-a-number sticks
        }
    }
    const double det_err = std::fabs(determinant_by_cofactors(R) - 1.0);
    return err <= rotation_tolerance && det_err <= rotation_tolerance;
}

}  // namespace detail
}  // namespace maxtrace
