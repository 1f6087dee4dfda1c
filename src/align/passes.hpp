// Internal: the passes of point-set alignment over the points, in two builds
// of the same code (align_passes-inl.hpp): four lanes in SSE2 registers or
// in the portable scalar code (passes_portable.cpp), and four lanes in one
// AVX2 register (simd/align_passes_avx2.cpp). Both give the same bits: point k is
// summed in lane k mod 4 of every sum, with the same operations in the same
// order; the lanes are combined in lane order at the end.
#ifndef MAXTRACE_ALIGN_PASSES_HPP
#define MAXTRACE_ALIGN_PASSES_HPP

#include <cmath>
#include <cstddef>
#include <limits>

#include "maxtrace/maxtrace.hpp"
#include "simd/target.hpp"

namespace maxtrace {
namespace detail {
namespace align_passes {

/// A point set as the passes read it: coordinate i of point k is
/// scale X[3k + i] - first[i] (scale 1, and no multiplication, unscaled).
struct Cloud {
    const double* X;
    double scale;     ///< 2^a
    int exponent;     ///< a
    double first[3];  ///< scale times the point the cloud is shifted by
};

/// The weights as the passes read them: (scale w[k]) further, or 1 when w is
/// null (two factors, since the power of two that a small largest weight
/// needs can exceed the largest double). A pass takes the weights of one
/// band: a scaled weight outside [floor, ceiling) is read as exactly 0.
/// `plain`: further is 1 and every weight is in the band or zero, so that
/// scale w[k] is all there is to do (the usual case).
struct Weights {
    const double* w;
    double scale;
    double further;
    double floor;
    double ceiling;
    bool plain;
};

/// What the first two passes find: the means of the shifted points, the
/// weight total and H, all at the clouds' scales.
struct Sums {
    Vec3 mp, mq;
    double total;
    Mat3 H;
};

/// One problem: n points (n >= 1), scaled or not (every coordinate is then
/// multiplied by its cloud's scale).
struct Points {
    Cloud P, Q;
    Weights w;
    std::size_t n;
    bool scaled;
};

/// The largest |X[e]| for e in [0, count), or infinity when one is NaN or
/// infinite. (A maximum is exact in any order.)
double largest_magnitude_portable(const double* X, std::size_t count) noexcept;

/// The end of largest_magnitude_*: the vector loop's largest |entry| and
/// whether it met a NaN (the vector maximum passes over NaNs, so they are
/// recorded apart), then the entries X[first .. count) one by one. Infinity
/// when a NaN was seen or the largest is not finite. Compiled for the base
/// target in both builds (this header is read outside the AVX2 region).
inline double finish_largest_magnitude(const double* X, std::size_t first, std::size_t count, double largest,
                                       bool nan_seen) noexcept {
    for (std::size_t e = first; e < count; ++e) {
        const double magnitude = std::fabs(X[e]);
        nan_seen = nan_seen || magnitude != magnitude;
        largest = magnitude > largest ? magnitude : largest;
    }
    return nan_seen || largest > std::numeric_limits<double>::max() ? std::numeric_limits<double>::infinity()
                                                                      : largest;
}

/// The compensated means of the shifted points, the weight total and
/// H(i,j) = sum_k (w_k p'_k(i)) q'_k(j) (column-major) about the means.
void centroids_and_correlation_portable(const Points& points, Sums& sums) noexcept;

/// H alone, about the means already in sums (weighted problems only).
void correlation_about_means_portable(const Points& points, Sums& sums) noexcept;

/// sum_k w_k ||R p'_k - q'_k||^2 with the centred points multiplied by
/// to_common_p and to_common_q (when scaled), compensated.
double residual_sum_portable(const Points& points, const Sums& sums, const Mat3& R, double to_common_p,
                             double to_common_q) noexcept;

#if MAXTRACE_SIMD_X86
/// The same, in AVX2 registers; only on a processor with AVX2.
double largest_magnitude_avx2(const double* X, std::size_t count) noexcept;
void centroids_and_correlation_avx2(const Points& points, Sums& sums) noexcept;
void correlation_about_means_avx2(const Points& points, Sums& sums) noexcept;
double residual_sum_avx2(const Points& points, const Sums& sums, const Mat3& R, double to_common_p,
                         double to_common_q) noexcept;
#endif

}  // namespace align_passes

/// align() of one problem whose arguments are valid (non-null, n >= 1,
/// weights checked), with the passes of the given target: the same bits on
/// every one. Allocates nothing. With scale: the best similarity instead (R,
/// t and the scale written there).
void align_one_on(const double* P, const double* Q, const double* w, std::size_t n, double* R, double* t,
                  double* rmsd, Target target, double* scale = nullptr);

/// What is wrong with n weights, if anything: a negative, NaN or infinite
/// one (its index in `index`), or all of them zero.
enum class WeightsFault { none, invalid, all_zero };
WeightsFault weights_fault(const double* w, std::size_t n, std::size_t& index) noexcept;

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_ALIGN_PASSES_HPP
