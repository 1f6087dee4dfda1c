#include "tests/support/soundness.hpp"

#include <cmath>

#include "certified/trusted_range.hpp"

namespace robust {

namespace {

// The trace shortfall allowed, relative to ||A||_F: the certificate's bound
// itself, for every family and scale, nearly rank-one A and near ties
// included (before the certificate, 2 (s2 + s3) was excused for nearly
// rank-one A, and a near tie was measured 2.48e-6 short). The certificate
// keeps a margin of 2^-28 ||A||_F below it for its own rounding, far above
// the rounding of this long-double measurement.
constexpr double trace_bound = 1e-6;

}  // namespace

Assessment assess(const Mat3& A, const Mat3& R) {
    Assessment a;
    a.finite = all_finite(R);
    a.orthogonality = orthogonality_error(R);
    a.determinant = determinant_error(R);

    // The trace test is homogeneous of degree one in A: judged on the exact
    // power-of-two multiple with largest entry in [0.5, 1).
    const Mat3 B = maxtrace_support::normalised(A);
    const maxtrace_support::TraceOptimum optimum = maxtrace_support::trace_optimum_of(B);
    const maxtrace_support::Real norm = optimum.norm;
    a.nearly_rank_one = optimum.sigma[1] < 0.01L * optimum.sigma[0];
    if (norm > 0) {
        const maxtrace_support::Real trace = maxtrace_support::trace_of_product(maxtrace_support::to_real(R),
                                                                                maxtrace_support::to_real(B));
        a.shortfall = static_cast<double>((optimum.value - trace) / norm);
        a.allowance = trace_bound;
    }
    if (!a.finite) a.shortfall = NAN;
    return a;
}

bool is_rotation(const Assessment& a) {
    return a.finite && a.orthogonality <= rotation_bound && a.determinant <= rotation_bound;
}

bool is_status(int info, int maxit) {
    const int limit = maxit > 1 ? maxit : 1;
    return info == 0 || info == -10 || (info >= 1 && info <= limit);
}

int trusted_range_exponent(const Mat3& A) {
    const double largest = largest_entry(A);
    return maxtrace::detail::trusted_range_exponent(largest);
}

}  // namespace robust
