// Point-set alignment by the exact route.
//
// The minimiser of sum_k w_k ||R p_k + t - q_k||^2 is t = q_bar - R p_bar with
// R the rotation maximising trace(R H), H = sum_k w_k p'_k q'_k^T about the
// weighted centroids (see align.hpp). Everything here serves the accuracy of
// H and of the centroids, at every scale:
//
//  - Scale first. Each cloud is multiplied by its own power of two 2^a, which
//    brings its largest coordinate into [1, 2), and the weights by one that
//    brings the largest near 2^1000 (less the bits of n): exact, short of
//    underflow far below every term that matters. No difference, product or
//    sum can then overflow or underflow, whether the points lie near 1e-300
//    or near 1e300, or the weights spread from 1e-300 to 1e300. H comes out
//    as 2^(a + b + c) times the H of the caller's numbers, which has the same
//    maximiser; t and rmsd are computed at the larger cloud's scale and
//    scaled back once (to infinity only where the value is beyond the range).
//  - Shift. The points are taken relative to one point of each set (the
//    first, or with weights the heaviest), d_k = p_k - p_0. For a cloud far
//    from the origin (coordinates near 1e6, spread near 1) p_k and p_0 lie
//    within a factor two of each other, so the subtraction is exact
//    (Sterbenz), and what follows works on numbers of the size of the spread
//    instead of the size of the offset.
//  - Compensated sums for the weight total, the mean of the d_k, the nine
//    entries of H and the residual sum. Point k goes to lane k mod 4 of each
//    sum; each lane adds the terms of a block of four of its points plainly
//    and enters the block's sum with Knuth's two-sum, whose rounding error
//    is recovered exactly and summed apart; the lanes are combined in lane
//    order at the end. The error of a sum is then about eps times the sum
//    plus 4 eps times the sum of the terms' magnitudes, independent of n
//    (each term carries a rounding of that size from its own products
//    anyway). The passes over the points (src/align/passes-inl.hpp) run in
//    AVX2 registers where the processor has them and in SSE2 or scalar code
//    otherwise, with the same bits.
//  - Centre, then multiply. p'_k = d_k - m_p is formed per point before any
//    product, so H never comes from the cancelling difference
//    sum w p q^T - W p_bar q_bar^T.
//  - The rmsd is summed from the centred residuals R p'_k - q'_k, not from
//    sum w (|p'|^2 + |q'|^2) - 2 trace(R H), which cancels for good fits.
#include "common/arithmetic_guard.hpp"

#include "maxtrace/align.hpp"

#include "common/fp_environment.hpp"
#include "frontend/thread_pool.hpp"
#include "common/power_of_two_scaling.hpp"
#include "align/passes.hpp"
#include "exact/jacobi_rotation.hpp"
#include "exact/optimal_rotation.hpp"
#include "common/largest_magnitude.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace maxtrace {
namespace {

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double largest_double = std::numeric_limits<double>::max();

// ---------------------------------------------------------------------------
// Scales.
// ---------------------------------------------------------------------------

/// Throws std::invalid_argument unless w holds n finite, nonnegative values
/// that are not all zero. `where` begins the message.
void check_weights(const double* w, std::size_t n, const std::string& where) {
    bool any_positive = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (!(w[k] >= 0.0) || !std::isfinite(w[k])) {
            throw std::invalid_argument(where + "weight " + std::to_string(k) +
                                        " is negative, NaN or infinite");
        }
        any_positive = any_positive || w[k] > 0.0;
    }
    if (!any_positive) {
        throw std::invalid_argument(where + "the weights are all zero");
    }
}

/// The power of two 2^k that brings m (finite, >= 0) into [2^target,
/// 2^(target + 1)), with k at most 1023 so that 2^k is a double (a subnormal
/// m then lands at or above 2^(target - 52), which serves as well); 1 for m = 0.
double scale_into_binade(double m, int target, int& k) {
    k = m > 0.0 ? std::min(detail::exponent_into_binade(m, target), 1023) : 0;
    return detail::power_of_two(k);
}

/// Whether the passes run in AVX2 registers: when the processor has them and
/// MAXTRACE_SIMD does not say "off" (the exact route's choice).
bool use_avx2() {
#if MAXTRACE_ALIGN_AVX2
    static const bool avx2 = detail::optimal_rotation_path(detail::RangePath::simd) != detail::RangePath::portable;
    return avx2;
#else
    return false;
#endif
}

/// The largest |coordinate| of a cloud of 3n doubles, or infinity when one
/// is NaN or infinite.
double largest_magnitude(const double* X, std::size_t n, bool avx2) {
#if MAXTRACE_ALIGN_AVX2
    if (avx2) return detail::align_passes::largest_magnitude_avx2(X, 3 * n);
#endif
    (void)avx2;
    return detail::align_passes::largest_magnitude_portable(X, 3 * n);
}

/// Clouds whose largest coordinate lies in [2^-300, 2^300] (the usual case)
/// are used as given, with equal weights: no product of centred
/// coordinates, no residual square and no sum of n of them can then
/// overflow, and none that matters can underflow (a centred coordinate is
/// either zero or at least 2^-52 times the largest). Other clouds, and all
/// clouds with weights, are scaled.
constexpr double unscaled_low = 0x1p-300;
constexpr double unscaled_high = 0x1p300;

/// A cloud: its largest |coordinate| and how the passes read it.
struct Cloud {
    const double* X;
    double largest;  ///< infinity for a NaN or infinite coordinate

    Cloud(const double* points, std::size_t n, bool avx2) : X(points), largest(largest_magnitude(points, n, avx2)) {}
    bool finite() const { return largest <= largest_double; }
    bool safe_unscaled() const { return largest == 0.0 || (largest >= unscaled_low && largest <= unscaled_high); }
    /// Scaled by 2^a (scaled) or not, shifted by point o.
    detail::align_passes::Cloud as_read(bool scaled, std::size_t o) const {
        detail::align_passes::Cloud c;
        c.X = X;
        if (scaled) {
            c.scale = scale_into_binade(largest, 0, c.exponent);
        } else {
            c.scale = 1.0;
            c.exponent = 0;
        }
        for (int i = 0; i < 3; ++i) c.first[i] = c.scale * X[3 * o + static_cast<std::size_t>(i)];
        return c;
    }
};

/// The caller's weights times 2^c, which brings the largest into
/// [2^(1008 - bits of n), 2^(1009 - bits of n)): no weighted sum of the
/// scaled clouds' terms (each below 2^9 in magnitude) can then reach 2^1023,
/// and a weight 1e600 times smaller than the largest is still a normal
/// number. The minimiser depends only on the ratios of the weights.
///
/// The clouds are shifted by the heaviest point. Where one weight outweighs
/// the others by far, the centroid lies almost on its point, and H comes
/// from the lighter points; shifted by any other point, the heaviest one's
/// centred coordinates would be the difference of two nearly equal numbers,
/// rounded to eps times the spread, and its weight would carry that
/// rounding into H far above the lighter points' terms. Shifted by it, they
/// are minus the mean, exact to the mean's own rounding.
detail::align_passes::Weights scaled_weights(const double* w, std::size_t n, std::size_t& heaviest) {
    int bits_of_n = 0;
    for (std::size_t m = n; m != 0; m >>= 1) ++bits_of_n;
    heaviest = static_cast<std::size_t>(std::max_element(w, w + n) - w);
    int exponent;
    return {w, scale_into_binade(w[heaviest], 1008 - bits_of_n, exponent)};
}

/// sqrt(squares / total). The quotient is the squared rmsd at the clouds'
/// scale, which can lie below the normal range when one weight outweighs
/// the others by far (1e-300 times the scale squared, say) though the rmsd
/// itself is far from it; then the roots are taken first.
double root_mean(double squares, double total) {
    const double mean = squares / total;
    if (mean >= 0x1p-1000 || squares == 0.0) return std::sqrt(mean);
    return std::sqrt(squares) / std::sqrt(total);
}

/// Coordinate i of point k of a cloud, centred, as the passes compute it.
double centred(const detail::align_passes::Cloud& c, bool scaled, const Vec3& m, std::size_t k, std::size_t i) {
    const double raw = c.X[3 * k + i];
    return ((scaled ? c.scale * raw : raw) - c.first[i]) - m[i];
}

/// R for a thin cloud in a general orientation. Its H = sum w p' q'^T holds
/// the spread across the long axis only below eps |H| in every entry, so
/// the turn about that axis is lost to rounding in the sums (off by about
/// eps kappa); the points hold it. So H is summed again in the cloud's own
/// frame: F, the eigenvectors of C = H R0 (about sum w p' p'^T, whose
/// leading direction is determined to rounding), turns P's long axis onto
/// a coordinate axis, and G = R0 F does the same for Q. H'' = sum w (F^T p')
/// (G^T q')^T = F^T H G is then graded by rows and columns, its small part
/// held to its own relative accuracy, and the exact route resolves it:
/// R = G R'' F^T with R'' its maximiser (trace(R H) = trace(R'' H'')).
Mat3 turned_in_own_frame(const detail::align_passes::Points& pts, const detail::align_passes::Sums& s,
                         const Mat3& R0) {
    Mat3 C;
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) {
            C[i + 3 * j] = (s.H[i] * R0[3 * j] + s.H[i + 3] * R0[1 + 3 * j]) + s.H[i + 6] * R0[2 + 3 * j];
        }
    }
    const double m = detail::largest_magnitude_of_nine(C.data());
    detail::scale_by_power_of_two(C.data(), 9, detail::exponent_into_binade(m, 0), C.data());
    const double symmetric[6] = {C[0], C[4], C[8], 0.5 * (C[3] + C[1]), 0.5 * (C[6] + C[2]), 0.5 * (C[7] + C[5])};
    double values[3];
    Mat3 F, G;
    detail::symmetric_eigen(symmetric, values, F.data());
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) {
            G[i + 3 * j] = (R0[i] * F[3 * j] + R0[i + 3] * F[1 + 3 * j]) + R0[i + 6] * F[2 + 3 * j];
        }
    }
    // H'' by compensated sums, one per entry (Knuth's two-sum).
    double sum[9] = {}, carry[9] = {};
    for (std::size_t k = 0; k < pts.n; ++k) {
        const double w = pts.w.w ? pts.w.scale * pts.w.w[k] : 1.0;
        double p[3], q[3], a[3], b[3];
        for (std::size_t i = 0; i < 3; ++i) {
            p[i] = centred(pts.P, pts.scaled, s.mp, k, i);
            q[i] = centred(pts.Q, pts.scaled, s.mq, k, i);
        }
        for (std::size_t i = 0; i < 3; ++i) {
            a[i] = w * ((F[3 * i] * p[0] + F[1 + 3 * i] * p[1]) + F[2 + 3 * i] * p[2]);
            b[i] = (G[3 * i] * q[0] + G[1 + 3 * i] * q[1]) + G[2 + 3 * i] * q[2];
        }
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t i = 0; i < 3; ++i) {
                const std::size_t e = i + 3 * j;
                const double x = a[i] * b[j];
                const double t = sum[e] + x;
                const double x_part = t - sum[e];
                carry[e] += (sum[e] - (t - x_part)) + (x - x_part);
                sum[e] = t;
            }
        }
    }
    Mat3 H2;
    for (std::size_t e = 0; e < 9; ++e) H2[e] = sum[e] + carry[e];
    const Mat3 R2 = optimal_rotation(H2);
    // R = G (R'' F^T).
    Mat3 M, R;
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) {
            M[i + 3 * j] = (R2[i] * F[j] + R2[i + 3] * F[j + 3]) + R2[i + 6] * F[j + 6];
        }
    }
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) {
            R[i + 3 * j] = (G[i] * M[3 * j] + G[i + 3] * M[1 + 3 * j]) + G[i + 6] * M[2 + 3 * j];
        }
    }
    return R;
}

/// The alignment of one problem with finite coordinates and valid weights.
void align_finite(const detail::align_passes::Points& pts, bool avx2, double* R_out, double* t_out, double* rmsd_out) {
    detail::align_passes::Sums s;
#if MAXTRACE_ALIGN_AVX2
    if (avx2) {
        detail::align_passes::centroids_and_correlation_avx2(pts, s);
    } else {
        detail::align_passes::centroids_and_correlation_portable(pts, s);
    }
#else
    (void)avx2;
    detail::align_passes::centroids_and_correlation_portable(pts, s);
#endif
    // optimal_rotation(s.H), and whether H is the nearly rank-one and
    // ungraded correlation of a thin cloud in a general orientation.
    Mat3 R;
    if (detail::optimal_rotation_one_thin(s.H.data(), R.data())) R = turned_in_own_frame(pts, s, R);

    // The common scale 2^c of t and the residuals: the larger cloud's.
    const int c = std::min(pts.P.exponent, pts.Q.exponent);
    const double to_common_p = std::ldexp(1.0, c - pts.P.exponent);  // 0 far below the subnormals
    const double to_common_q = std::ldexp(1.0, c - pts.Q.exponent);

    // t = q_bar - R p_bar with the centroids X_o + m_X, at the common scale;
    // each product is summed left to right.
    Vec3 p_bar;
    for (std::size_t j = 0; j < 3; ++j) p_bar[j] = (pts.P.first[j] + s.mp[j]) * to_common_p;
    for (std::size_t i = 0; i < 3; ++i) {
        double Rp = 0.0;
        for (std::size_t j = 0; j < 3; ++j) Rp += R[i + 3 * j] * p_bar[j];
        const double q_bar = (pts.Q.first[i] + s.mq[i]) * to_common_q;
        t_out[i] = detail::times_power_of_two(q_bar - Rp, -c);
    }

    // Residuals about the centroids: R p'_k - q'_k = R p_k + t - q_k in exact
    // arithmetic, without the rounding of the large t and p_k.
    auto residual_sum = [&](int boost) {
        // The centred points times 2^boost besides.
        const double bp = std::ldexp(1.0, c - pts.P.exponent + boost);
        const double bq = std::ldexp(1.0, c - pts.Q.exponent + boost);
#if MAXTRACE_ALIGN_AVX2
        if (avx2) return detail::align_passes::residual_sum_avx2(pts, s, R, bp, bq);
#endif
        return detail::align_passes::residual_sum_portable(pts, s, R, bp, bq);
    };
    double squares = residual_sum(0);
    int boost = 0;
    if (pts.scaled && squares < 0x1p-900) {
        // The weighted squares may have lost terms to underflow: residuals
        // small against the larger cloud, times a weight far below the
        // largest. Again with the residuals times 2^500 (no term can then
        // overflow: all were below 2^-900); a sum still this small has lost
        // nothing that matters against it.
        boost = 500;
        squares = residual_sum(boost);
    }
    std::copy(R.begin(), R.end(), R_out);
    // Back to the caller's scale: 2^(-c - boost), which for a cloud far
    // below 1 with the boost can lie below 2^-1074; the result is then
    // subnormal or zero, and two steps round it at most once more in its
    // last place.
    const double root = root_mean(squares, s.total);
    const int back = -c - boost;
    *rmsd_out = back >= -1074 ? detail::times_power_of_two(root, back)
                              : detail::times_power_of_two(root * 0x1p-600, back + 600);
}

}  // namespace

namespace detail {

void align_one_on(const double* P, const double* Q, const double* w, std::size_t n, double* R_out, double* t_out,
                  double* rmsd_out, bool avx2) {
    const Cloud p(P, n, avx2), q(Q, n, avx2);
    if (!p.finite() || !q.finite()) {
        std::fill(R_out, R_out + 9, quiet_nan);
        std::fill(t_out, t_out + 3, quiet_nan);
        *rmsd_out = quiet_nan;
        return;
    }
    detail::align_passes::Points pts;
    pts.n = n;
    if (w) {
        std::size_t heaviest;
        pts.w = scaled_weights(w, n, heaviest);
        pts.scaled = true;
        pts.P = p.as_read(true, heaviest);
        pts.Q = q.as_read(true, heaviest);
    } else {
        pts.w = {nullptr, 1.0};
        pts.scaled = !(p.safe_unscaled() && q.safe_unscaled());
        pts.P = p.as_read(pts.scaled, 0);
        pts.Q = q.as_read(pts.scaled, 0);
    }
    align_finite(pts, avx2, R_out, t_out, rmsd_out);
}

bool align_avx2_available() {
#if MAXTRACE_ALIGN_AVX2
    return detail::optimal_rotation_path(detail::RangePath::avx2) != detail::RangePath::portable;
#else
    return false;
#endif
}

}  // namespace detail

namespace {

void align_one(const double* P, const double* Q, const double* w, std::size_t n, double* R_out, double* t_out,
               double* rmsd_out) {
    detail::align_one_on(P, Q, w, n, R_out, t_out, rmsd_out, use_avx2());
}

void check_points(const double* P, const double* Q, std::size_t n) {
    if (n == 0) throw std::invalid_argument("maxtrace::align: no points (n = 0)");
    if (P == nullptr) throw std::invalid_argument("maxtrace::align: P is null");
    if (Q == nullptr) throw std::invalid_argument("maxtrace::align: Q is null");
}

}  // namespace

Alignment align(const double* P, const double* Q, std::size_t n, const double* w) {
    // Before the checks: a NaN weight fails a comparison, which raises the
    // invalid-operation exception.
    const detail::DefaultArithmetic default_arithmetic;
    check_points(P, Q, n);
    if (w) check_weights(w, n, "maxtrace::align: ");
    Alignment a;
    align_one(P, Q, w, n, a.R.data(), a.t.data(), &a.rmsd);
    return a;
}

Alignment align(const std::vector<Vec3>& P, const std::vector<Vec3>& Q, const std::vector<double>& w) {
    if (P.size() != Q.size()) {
        throw std::invalid_argument("maxtrace::align: P has " + std::to_string(P.size()) + " points, Q " +
                                    std::to_string(Q.size()));
    }
    if (!w.empty() && w.size() != P.size()) {
        throw std::invalid_argument("maxtrace::align: " + std::to_string(w.size()) + " weights for " +
                                    std::to_string(P.size()) + " points");
    }
    // Vec3 is three contiguous doubles with no padding, so a vector of them is
    // the n-by-3 array of the pointer form.
    static_assert(sizeof(Vec3) == 3 * sizeof(double), "Vec3 must be three packed doubles");
    const double* p = P.empty() ? nullptr : P.front().data();
    const double* q = Q.empty() ? nullptr : Q.front().data();
    return align(p, q, P.size(), w.empty() ? nullptr : w.data());
}

void align_batch(const double* P, const double* Q, const double* w, std::size_t n, std::size_t count, double* R,
                 double* t, double* rmsd, unsigned threads) {
    if (count == 0) return;
    const detail::DefaultArithmetic default_arithmetic;
    if (n == 0) throw std::invalid_argument("maxtrace::align_batch: no points (n = 0)");
    if (!P || !Q || !R || !t || !rmsd) throw std::invalid_argument("maxtrace::align_batch: a null pointer");
    if (w) {
        for (std::size_t i = 0; i < count; ++i) {
            check_weights(w + n * i, n, "maxtrace::align_batch: problem " + std::to_string(i) + ": ");
        }
    }

    // Problems [begin, end); every argument is valid, so only a failure of
    // the library itself could throw, and std::terminate is the answer to it.
    auto solve_range = [=](std::size_t begin, std::size_t end) noexcept {
        // A worker of the pool runs in its own environment, not this one.
        const detail::DefaultArithmetic range_arithmetic;
        for (std::size_t i = begin; i < end; ++i) {
            align_one(P + 3 * n * i, Q + 3 * n * i, w ? w + n * i : nullptr, n, R + 9 * i, t + 3 * i, rmsd + i);
        }
    };

    // A problem of n points is worth n points of work.
    const std::size_t min_problems = (detail::kMinAlignPointsPerThread + n - 1) / n;
    detail::parallel_for(count, threads, min_problems, solve_range);
}

}  // namespace maxtrace
