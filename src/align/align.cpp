// Point-set alignment by the exact route.
//
// The minimiser of sum_k w_k ||R p_k + t - q_k||^2 is t = q_bar - R p_bar with
// R the rotation maximising trace(R H), H = sum_k w_k p'_k q'_k^T about the
// weighted centroids (see align.hpp). Everything here serves the accuracy of
// H and of the centroids, at every scale:
//
//  - Scale first. Each cloud is multiplied by its own power of two 2^a, which
//    brings its largest coordinate into [1, 2), and the weights by one that
//    brings the largest near 2^1000 (less the bits of n): exact. Weights
//    more than 2^944 below the largest are summed in passes of their own, at
//    scales of their own (scaled_weights), so that every weight is at least
//    1 once scaled. No difference, product or sum can then overflow, nor
//    underflow sooner than it would for unit clouds with unit weights,
//    whether the points lie near 1e-300 or near 1e300 or the weights spread
//    over the whole range. H comes out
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
    std::size_t index = 0;
    switch (detail::weights_fault(w, n, index)) {
        case detail::WeightsFault::none:
            return;
        case detail::WeightsFault::invalid:
            throw std::invalid_argument(where + "weight " + std::to_string(index) + " is negative, NaN or infinite");
        case detail::WeightsFault::all_zero:
            break;
    }
    throw std::invalid_argument(where + "the weights are all zero");
}

/// The power of two 2^k that brings m (finite, >= 0) into [2^target,
/// 2^(target + 1)), with k at most 1023 so that 2^k is a double (a subnormal
/// m then lands at or above 2^(target - 52), which serves as well); 1 for m = 0.
double scale_into_binade(double m, int target, int& k) {
    k = m > 0.0 ? std::min(detail::exponent_into_binade(m, target), 1023) : 0;
    return detail::power_of_two(k);
}

using Passes = detail::TargetEntries;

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

    Cloud(const double* points, std::size_t n, const Passes& passes)
        : X(points), largest(passes.largest_magnitude(points, 3 * n)) {}
    bool finite() const { return largest <= largest_double; }
    bool safe_unscaled() const { return largest == 0.0 || (largest >= unscaled_low && largest <= unscaled_high); }
    /// Scaled by 2^a (scaled) or not, shifted by point o. A cloud of zeros
    /// has no scale of its own and takes the other's: the common scale of t
    /// and the residuals is the smaller exponent of the two, and a zero
    /// cloud's exponent (0) would otherwise win over that of a cloud far
    /// below 1, whose centred points and residuals would then be read below
    /// the normal range. Zeros stay zeros at any scale.
    detail::align_passes::Cloud as_read(bool scaled, std::size_t o, const Cloud& other) const {
        detail::align_passes::Cloud c;
        c.X = X;
        if (scaled) {
            c.scale = scale_into_binade(largest > 0.0 ? largest : other.largest, 0, c.exponent);
        } else {
            c.scale = 1.0;
            c.exponent = 0;
        }
        for (int i = 0; i < 3; ++i) c.first[i] = c.scale * X[3 * o + static_cast<std::size_t>(i)];
        return c;
    }
};

/// The weights in bands of 2^944 below the largest, w_max: band b holds the
/// weights in [2^-944(b+1) w_max, 2^-944b w_max). Three bands hold every
/// positive double (2^-2832 is below the smallest ratio of two, 2^-2098).
/// Each band's pass reads its weights scaled so that they lie where band 0's
/// do, from 2^(1008 - bits of n - 944) >= 1 up to 2^(1009 - bits of n), and
/// reads the other weights as 0 (passes.hpp).
constexpr int band_width = 944;
constexpr int most_bands = 3;

struct WeightBands {
    detail::align_passes::Weights band[most_bands];
    /// Band b's weights carry 2^shift[b] more than band 0's: its sums are
    /// 2^shift[b] times their share of the sums at band 0's scale.
    int shift[most_bands];
    int count;  ///< the bands that hold a weight, 1 to 3
};

/// The caller's weights times 2^c, which brings the largest into
/// [2^(1008 - bits of n), 2^(1009 - bits of n)): no weighted sum of the
/// scaled clouds' terms (each below 2^9 in magnitude) can then reach 2^1023.
/// c can exceed 1023 (a largest weight below 2^-16); it is applied in two
/// exact steps of at most 2^1023 each, so that a largest weight as small as
/// 2^-1074 still reaches 2^972. The minimiser depends only on the ratios of
/// the weights.
///
/// The lightest weights. In one pass, a weight far below the largest would
/// scale to a subnormal (rounded to a few bits), or its terms w p q and
/// w r^2 would, and it would be counted neither accurately nor not at all,
/// though H may come from such weights alone (one heavy point at the
/// centroid). So the weights go in bands, each summed in its own pass at
/// its own scale, where each of its weights is at least 1: each term is then
/// at least the same term of unit weights on clouds scaled to [1, 2), and
/// underflows no sooner, and every weight counts as accurately as unit
/// weights. The centroids and the weight total are band 0's: the lighter
/// bands move them by 2^-944 of the spread at most, below their rounding,
/// and H about centroids off by d differs from H about the exact ones by
/// W d d^T only (the first-order terms are sums of centred points, zero).
/// Only H and the residual sum take a pass per band; where every weight is
/// in band 0 (every ratio at least 2^-944, about 6.7e-285) there is one pass,
/// as there always was. Band membership is decided exactly: the scaled
/// weights near a band's edges are normal numbers, for which 2^c is exact.
///
/// The clouds are shifted by the heaviest point. Where one weight outweighs
/// the others by far, the centroid lies almost on its point, and H comes
/// from the lighter points; shifted by any other point, the heaviest one's
/// centred coordinates would be the difference of two nearly equal numbers,
/// rounded to eps times the spread, and its weight would carry that
/// rounding into H far above the lighter points' terms. Shifted by it, they
/// are minus the mean, exact to the mean's own rounding.
WeightBands scaled_weights(const double* w, std::size_t n, std::size_t& heaviest) {
    int bits_of_n = 0;
    for (std::size_t m = n; m != 0; m >>= 1) ++bits_of_n;
    heaviest = 0;
    double lightest = std::numeric_limits<double>::infinity();  // the smallest positive weight
    for (std::size_t k = 0; k < n; ++k) {
        if (w[k] > w[heaviest]) heaviest = k;
        if (w[k] > 0.0 && w[k] < lightest) lightest = w[k];
    }
    const double largest = w[heaviest];
    const int c = std::min(detail::exponent_into_binade(largest, 1008 - bits_of_n), 2 * 1023);
    WeightBands bands{};
    bands.count = 0;
    for (int b = 0; b < most_bands; ++b) {
        // A band below band 0 only when a weight lies in it or lower: 2^944b
        // times the lightest is exact or overflows, and then is not below.
        if (b > 0 && !(std::ldexp(lightest, band_width * b) < largest)) break;
        const int k = std::min(c + band_width * b, 2 * 1023);
        detail::align_passes::Weights& x = bands.band[b];
        x.w = w;
        x.scale = detail::power_of_two(std::min(k, 1023));
        x.further = detail::power_of_two(std::max(k - 1023, 0));
        x.floor = std::ldexp(largest, k - band_width * (b + 1));
        x.ceiling = b == 0 ? std::numeric_limits<double>::infinity() : std::ldexp(largest, k - band_width * b);
        bands.shift[b] = k - c;
        bands.count = b + 1;
    }
    bands.band[0].plain = bands.count == 1 && bands.band[0].further == 1.0;
    return bands;
}

/// The largest of the terms x[b] 2^-shift[b] as a power of two, 2^e with the
/// largest term in [2^(e-1), 2^e), over the bands whose x[b] is not zero;
/// false when all are.
bool largest_band_term(const double* magnitude, const int* shift, int count, int& e) {
    bool any = false;
    for (int b = 0; b < count; ++b) {
        if (magnitude[b] == 0.0) continue;
        const int eb = detail::binary_exponent(magnitude[b]) - shift[b];
        e = any ? std::max(e, eb) : eb;
        any = true;
    }
    return any;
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

/// Weight k as the passes read it (one band: pts.w).
double weight_of(const detail::align_passes::Weights& w, std::size_t k) {
    if (w.w == nullptr) return 1.0;
    if (w.plain) return w.scale * w.w[k];
    const double x = (w.scale * w.w[k]) * w.further;
    return x >= w.floor && x < w.ceiling ? x : 0.0;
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
        const double w = weight_of(pts.w, k);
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

/// The alignment of one problem with finite coordinates and valid weights;
/// pts.w is the first band of `bands` (null for equal weights). With
/// scale_out, the best similarity: R, t and one scale, written there.
void align_finite(const detail::align_passes::Points& pts, const WeightBands* bands, const Passes& passes,
                  double* R_out, double* t_out, double* rmsd_out, double* scale_out = nullptr) {
    const int band_count = bands ? bands->count : 1;
    // The points with the weights of band b.
    auto in_band = [&](int b) {
        detail::align_passes::Points points = pts;
        points.w = bands->band[b];
        return points;
    };

    detail::align_passes::Sums s;
    passes.centroids_and_correlation(pts, s);
    int h_exponent = 0;  // H is 2^-h_exponent times the sum of the bands' terms
    if (band_count > 1) {
        // H = sum_b 2^-shift[b] H_b, each band's H about band 0's centroids,
        // brought to the scale of the largest term (R depends on H's
        // direction only) and added in band order.
        Mat3 H[most_bands];
        double magnitude[most_bands];
        H[0] = s.H;
        for (int b = 1; b < band_count; ++b) {
            detail::align_passes::Sums sb = s;
            passes.correlation_about_means(in_band(b), sb);
            H[b] = sb.H;
        }
        for (int b = 0; b < band_count; ++b) {
            magnitude[b] = 0.0;
            for (double h : H[b]) magnitude[b] = std::max(magnitude[b], std::fabs(h));
        }
        int e = 0;
        if (largest_band_term(magnitude, bands->shift, band_count, e)) {
            for (std::size_t i = 0; i < 9; ++i) {
                double sum = 0.0;
                for (int b = 0; b < band_count; ++b) sum += std::ldexp(H[b][i], -bands->shift[b] - e);
                s.H[i] = sum;
            }
            h_exponent = e;
        }
    }
    // optimal_rotation(s.H), and whether H is the nearly rank-one and
    // ungraded correlation of a thin cloud in a general orientation (summed
    // again in the cloud's frame where the weights are in one band).
    Mat3 R;
    if (detail::optimal_rotation_one_thin(s.H.data(), R.data()) && band_count == 1) R = turned_in_own_frame(pts, s, R);

    // The map applied to the points: R, or s R for a similarity, with
    // Umeyama's scale trace(R H) / sum_k w_k ||p'_k||^2. The denominator is
    // the trace of the correlation of P with itself, band by band as H; both
    // are at the scaled clouds' scales, brought back by 2^(a - b).
    Mat3 M = R;
    if (scale_out) {
        detail::align_passes::Points self = pts;
        self.Q = pts.P;
        detail::align_passes::Sums own;
        passes.centroids_and_correlation(self, own);
        double traces[most_bands];
        traces[0] = (own.H[0] + own.H[4]) + own.H[8];
        for (int b = 1; b < band_count; ++b) {
            detail::align_passes::Points band = in_band(b);
            band.Q = band.P;
            detail::align_passes::Sums sb = own;
            passes.correlation_about_means(band, sb);
            traces[b] = (sb.H[0] + sb.H[4]) + sb.H[8];
        }
        double squares = traces[0];
        int squares_exponent = 0;
        if (band_count > 1) {
            int e = 0;
            squares = 0.0;
            if (largest_band_term(traces, bands->shift, band_count, e)) {
                for (int b = 0; b < band_count; ++b) squares += std::ldexp(traces[b], -bands->shift[b] - e);
                squares_exponent = e;
            }
        }
        double trace = 0.0;
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t i = 0; i < 3; ++i) trace += R[i + 3 * j] * s.H[j + 3 * i];
        }
        // Where P has no spread every scale fits as well: 1.
        *scale_out = squares > 0.0 ? std::ldexp(trace / squares, h_exponent - squares_exponent + pts.P.exponent -
                                                                     pts.Q.exponent)
                                   : 1.0;
        for (double& m : M) m *= *scale_out;
    }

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
        for (std::size_t j = 0; j < 3; ++j) Rp += M[i + 3 * j] * p_bar[j];
        const double q_bar = (pts.Q.first[i] + s.mq[i]) * to_common_q;
        t_out[i] = detail::times_power_of_two(q_bar - Rp, -c);
    }
    std::copy(R.begin(), R.end(), R_out);

    // Residuals about the centroids: R p'_k - q'_k = R p_k + t - q_k in exact
    // arithmetic, without the rounding of the large t and p_k.
    auto residual_sum = [&](const detail::align_passes::Points& points, int boost) {
        // The centred points times 2^boost besides.
        const double bp = std::ldexp(1.0, c - points.P.exponent + boost);
        const double bq = std::ldexp(1.0, c - points.Q.exponent + boost);
        return passes.residual_sum(points, s, M, bp, bq);
    };
    // The squares of one band, with the boost they needed.
    auto band_squares = [&](const detail::align_passes::Points& points, int& boost) {
        boost = 0;
        double squares = residual_sum(points, 0);
        if (points.scaled && squares < 0x1p-900) {
            // The weighted squares may have lost terms to underflow:
            // residuals small against the larger cloud, times a weight far
            // below the largest. Again with the residuals times 2^500 (no
            // term can then overflow: all were below 2^-900); a sum still
            // this small has lost nothing that matters against it.
            boost = 500;
            squares = residual_sum(points, boost);
        }
        return squares;
    };
    int boost;
    double squares = band_squares(pts, boost);
    if (band_count > 1) {
        // sum_b 2^-shift[b] squares_b, each with its own boost (squares times
        // 2^(2 boost)), brought to a common boost that puts the largest term
        // near 1.
        double band[most_bands];
        int shift[most_bands];
        band[0] = squares;
        shift[0] = 2 * boost;
        for (int b = 1; b < band_count; ++b) {
            int band_boost;
            band[b] = band_squares(in_band(b), band_boost);
            shift[b] = bands->shift[b] + 2 * band_boost;
        }
        int e = 0;
        boost = 0;
        if (largest_band_term(band, shift, band_count, e)) {
            boost = -(e >= 0 ? e / 2 : (e - 1) / 2);  // 2 boost + e in {0, 1}
            squares = 0.0;
            for (int b = 0; b < band_count; ++b) squares += std::ldexp(band[b], 2 * boost - shift[b]);
        }
    }
    // Back to the caller's scale: 2^(-c - boost), which for a cloud far
    // below 1 with the boost can lie below 2^-1074; the result is then
    // subnormal or zero, and two steps round it at most once more in its
    // last place.
    const double root = root_mean(squares, s.total);
    const int back = -c - boost;
    if (band_count > 1) {
        *rmsd_out = std::ldexp(root, back);
        return;
    }
    *rmsd_out = back >= -1074 ? detail::times_power_of_two(root, back)
                              : detail::times_power_of_two(root * 0x1p-600, back + 600);
}

}  // namespace

namespace detail {

WeightsFault weights_fault(const double* w, std::size_t n, std::size_t& index) noexcept {
    bool any_positive = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (!(w[k] >= 0.0) || !std::isfinite(w[k])) {
            index = k;
            return WeightsFault::invalid;
        }
        any_positive = any_positive || w[k] > 0.0;
    }
    return any_positive ? WeightsFault::none : WeightsFault::all_zero;
}

void align_one_on(const double* P, const double* Q, const double* w, std::size_t n, double* R_out, double* t_out,
                  double* rmsd_out, Target target, double* scale_out) {
    const Passes& passes = target_entries(target);
    const Cloud p(P, n, passes), q(Q, n, passes);
    if (!p.finite() || !q.finite()) {
        std::fill(R_out, R_out + 9, quiet_nan);
        std::fill(t_out, t_out + 3, quiet_nan);
        *rmsd_out = quiet_nan;
        if (scale_out) *scale_out = quiet_nan;
        return;
    }
    detail::align_passes::Points pts;
    pts.n = n;
    if (w) {
        std::size_t heaviest;
        const WeightBands bands = scaled_weights(w, n, heaviest);
        pts.w = bands.band[0];
        pts.scaled = true;
        pts.P = p.as_read(true, heaviest, q);
        pts.Q = q.as_read(true, heaviest, p);
        align_finite(pts, &bands, passes, R_out, t_out, rmsd_out, scale_out);
        return;
    }
    pts.w = {nullptr, 1.0, 1.0, 0.0, std::numeric_limits<double>::infinity(), true};
    pts.scaled = !(p.safe_unscaled() && q.safe_unscaled());
    pts.P = p.as_read(pts.scaled, 0, q);
    pts.Q = q.as_read(pts.scaled, 0, p);
    align_finite(pts, nullptr, passes, R_out, t_out, rmsd_out, scale_out);
}

}  // namespace detail

namespace {

void align_one(const double* P, const double* Q, const double* w, std::size_t n, double* R_out, double* t_out,
               double* rmsd_out) {
    detail::align_one_on(P, Q, w, n, R_out, t_out, rmsd_out, detail::Target::automatic);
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

Similarity align_similarity(const double* P, const double* Q, std::size_t n, const double* w) {
    const detail::DefaultArithmetic default_arithmetic;
    if (n == 0) throw std::invalid_argument("maxtrace::align_similarity: no points (n = 0)");
    if (P == nullptr || Q == nullptr) throw std::invalid_argument("maxtrace::align_similarity: a null pointer");
    if (w) check_weights(w, n, "maxtrace::align_similarity: ");
    Similarity a;
    detail::align_one_on(P, Q, w, n, a.R.data(), a.t.data(), &a.rmsd, detail::Target::automatic, &a.scale);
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
