// What makes a computed rotation sound, measured against Eigen's JacobiSVD.
//
// For A = U diag(s1, s2, s3) V^T the largest value of trace(R A) over the
// rotations is s1 + s2 + sign(det A) s3 (von Neumann's trace inequality with
// the sign forced by det R = +1). A result R is sound when it is finite,
// max|R^T R - I| <= 1e-6, |det R - 1| <= 1e-6, and its trace falls short of
// that maximum by at most 1e-6 ||A||_F; for a nearly rank-one A
// (s2 < 0.01 s1), where the solver's tolerance lets the two small singular
// directions go, by at most 2 (s2 + s3) + 1e-6 ||A||_F.
//
// The trace test is homogeneous of degree one in A, so it is evaluated on the
// exact power-of-two multiple of A whose largest entry lies in [0.5, 1):
// nothing over- or underflows there, whatever the scale of A.
#ifndef MAXTRACE_TESTS_ROBUST_SOUNDNESS_HPP
#define MAXTRACE_TESTS_ROBUST_SOUNDNESS_HPP

#include <string>

#include "maxtrace/maxtrace.hpp"

namespace robust {

using maxtrace::Mat3;

/// The bound on orthogonality and determinant errors, and the relative trace
/// tolerance.
constexpr double rotation_bound = 1e-6;

struct Assessment {
    bool finite = false;          ///< all nine entries of R finite
    double orthogonality = 0.0;   ///< max|R^T R - I|
    double determinant = 0.0;     ///< |det R - 1|
    double shortfall = 0.0;       ///< (max trace - trace(R A)) / ||A||_F
    double allowance = 0.0;       ///< the shortfall allowed, also relative to ||A||_F
    bool nearly_rank_one = false; ///< s2 < 0.01 s1
    double sigma[3] = {0, 0, 0};  ///< singular values of the normalised A
};

/// Measures R as a solution for A (A finite).
Assessment assess(const Mat3& A, const Mat3& R);

/// Finite, orthogonal and of determinant 1 within rotation_bound.
bool is_rotation(const Assessment& a);
/// max|R^T R - I| and |det R - 1| for R alone (not-a-number for non-finite R).
double orthogonality_error(const Mat3& R);
double determinant_error(const Mat3& R);

/// is_rotation and a trace shortfall within the allowance.
bool is_sound(const Assessment& a);

/// info is 0, -10 or a Newton evaluation count 1 <= k <= max(maxit, 1).
bool is_status(int info, int maxit);

bool all_finite(const Mat3& M);
bool all_nan(const Mat3& M);
/// Equal bit for bit (distinguishes -0 from +0 and compares NaN payloads).
bool same_bits(const Mat3& X, const Mat3& Y);
double largest_entry(const Mat3& M);

/// The exponent k for which 2^k A has its largest entry in [4, 8), or 0 when
/// A is zero or its largest entry already lies in [0.75, 8).
int trusted_range_exponent(const Mat3& A);

/// The matrix by rows, each entry as a decimal and as a hex float.
std::string show(const Mat3& M);

}  // namespace robust

#endif  // MAXTRACE_TESTS_ROBUST_SOUNDNESS_HPP
