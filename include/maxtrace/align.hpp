// Point-set alignment (Kabsch's problem, the weighted orthogonal Procrustes
// problem): the rotation R and translation t that carry points p_k onto points
// q_k with the least weighted sum of squared distances,
//
//     minimise  sum_k w_k ||R p_k + t - q_k||^2   over rotations R and vectors t.
//
// With the weighted centroids p_bar, q_bar and the centred points
// p'_k = p_k - p_bar, q'_k = q_k - q_bar, the best t is q_bar - R p_bar, and
// the sum becomes sum_k w_k (||p'_k||^2 + ||q'_k||^2) - 2 trace(R H) with the
// weighted correlation
//
//     H = sum_k w_k p'_k q'_k^T            (H(i,j) = sum_k w_k p'_k(i) q'_k(j)),
//
// because q'^T R p' = trace(R p' q'^T). So R is the rotation maximising
// trace(R H): optimal_rotation(H), the exact route.
//
// Points are rows: point k of a set of n is the three doubles at 3k, 3k+1,
// 3k+2 (an n-by-3 array in C order, or n Vec3 one after another).
#ifndef MAXTRACE_ALIGN_HPP
#define MAXTRACE_ALIGN_HPP

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "maxtrace/batch.hpp"
#include "maxtrace/export.h"
#include "maxtrace/maxtrace.hpp"

namespace maxtrace {

/// What align() returns.
struct Alignment {
    Mat3 R;       ///< the rotation, column-major
    Vec3 t;       ///< the translation
    double rmsd;  ///< (sum_k w_k ||R p_k + t - q_k||^2 / sum_k w_k)^(1/2)
};

/// The rotation R and translation t minimising sum_k w_k ||R p_k + t - q_k||^2,
/// and the weighted root-mean-square distance they leave.
///
/// Accuracy, at every scale. Each point set is scaled by its own power of
/// two and the weights by others (exact), so that points anywhere in the
/// finite double range (spreads from the subnormals to 1e308, the two sets
/// at different scales, offsets from the origin up to 1e308) and any
/// nonnegative finite weights (subnormal ones, or spread over the whole
/// range: every weight counts as accurately as unit weights, whatever its
/// ratio to the largest) are aligned as accurately as unit clouds with unit
/// weights: R is the best rotation for H as computed, t and rmsd are
/// correct to about 1e-15 relative beyond the rounding of the centred
/// coordinates, and rmsd (or a component of t) is infinite only where its
/// value lies beyond the double range. The centroids, the correlation H and
/// the residual sum are compensated sums, and H is formed from points
/// centred one by one, so that a cloud far from the origin (coordinates
/// near 1e6, spread near 1) is aligned as accurately as the same cloud at
/// the origin. A thin cloud (spread across its long axis down to 1e-8 of
/// its length, in any orientation, weighted or not; H then nearly rank one)
/// has H summed again in its own frame, where it is graded, so that the
/// turn about the long axis is resolved as the points hold it: the rmsd
/// left is within max(10 (rmsd_L - rmsd*), 4 eps times the cloud's extent)
/// of the optimum rmsd*, rmsd_L that of a Kabsch routine on LAPACK's
/// dgesvd, and within the identity's (tests/bindings/python/test_graded.py,
/// on clouds and their exact turns, rmsd* = 0). Only the ratios of the
/// weights matter: weights scaled by a power of two give the same bits.
///
/// Degenerate sets (one point, collinear points) have many best rotations;
/// one of them is returned. A NaN or infinite coordinate gives R, t and rmsd
/// all quiet NaN; nothing else does.
///
/// Errors: std::invalid_argument when n is 0, P or Q is null, or the weights
/// contain a negative, NaN or infinite value or are all zero.
/// @param[in] P first point set, 3*n doubles (point k at P[3k..3k+2]), never written
/// @param[in] Q second point set, 3*n doubles, never written
/// @param[in] n number of points, at least 1
/// @param[in] w n nonnegative weights, or nullptr for equal weights
/// @return R, t and rmsd
MAXTRACE_API Alignment align(const double* P, const double* Q, std::size_t n, const double* w = nullptr);

/// align() on point sets held as vectors of points.
///
/// Errors: std::invalid_argument when the sets are empty or of different
/// sizes, when w is neither empty nor of their size, and for the weights that
/// the pointer form rejects.
/// @param[in] P first point set
/// @param[in] Q second point set, the same size as P
/// @param[in] w one nonnegative weight per point, or empty for equal weights
/// @return R, t and rmsd
MAXTRACE_API Alignment align(const std::vector<Vec3>& P, const std::vector<Vec3>& Q,
                             const std::vector<double>& w = {});

/// What align_similarity() returns.
struct Similarity {
    Mat3 R;       ///< the rotation, column-major
    Vec3 t;       ///< the translation
    double scale; ///< the scale s >= 0
    double rmsd;  ///< (sum_k w_k ||s R p_k + t - q_k||^2 / sum_k w_k)^(1/2)
};

/// The best similarity: the rotation R, the scale s and the translation t
/// minimising sum_k w_k ||s R p_k + t - q_k||^2 (Umeyama's problem; Eigen's
/// umeyama(P, Q, true)). R is align()'s rotation, to the bit (it does not
/// depend on s), s = trace(R H) / sum_k w_k ||p'_k||^2 about the weighted
/// centroids, and t = q_bar - s R p_bar; the sums are those of align(), with
/// its accuracy at every scale, and rmsd is summed from the residuals
/// s R p'_k - q'_k. Where P has no spread (one point, or all points equal)
/// every scale fits as well, and s is 1. A NaN or infinite coordinate gives
/// R, t, scale and rmsd all quiet NaN.
///
/// Errors: as for align().
MAXTRACE_API Similarity align_similarity(const double* P, const double* Q, std::size_t n, const double* w = nullptr);

/// align() for `count` independent problems of n points each, stored one after
/// another: problem i reads P + 3*n*i, Q + 3*n*i and (unless w is null)
/// w + n*i, and writes R + 9*i, t + 3*i and rmsd[i], bit for bit what align()
/// gives for it, whatever the number of threads.
///
/// Every problem's arguments are checked before any is solved; on an error
/// nothing is written. Threads as for maxtrace_batch() (an upper bound; 0:
/// MAXTRACE_NUM_THREADS, else one per usable CPU; never more threads than the
/// work can use, 16384 points a thread).
///
/// Errors: std::invalid_argument when n is 0, a pointer other than w is null
/// with count > 0, or a problem's weights are invalid (as for align()); the
/// message gives the problem's index.
/// @param[in]  P       count point sets, 3*n*count doubles
/// @param[in]  Q       count point sets, 3*n*count doubles
/// @param[in]  w       count weight sets, n*count doubles, or nullptr for equal weights
/// @param[in]  n       points per set, at least 1
/// @param[in]  count   number of problems (0 is allowed)
/// @param[out] R       count rotations, 9*count doubles, column-major
/// @param[out] t       count translations, 3*count doubles
/// @param[out] rmsd    count root-mean-square distances
/// @param[in]  threads number of threads, 0 for the default
MAXTRACE_API void align_batch(const double* P, const double* Q, const double* w, std::size_t n,
                              std::size_t count, double* R, double* t, double* rmsd, unsigned threads = 0);

/// Point set k of a stack, as it lies in memory: coordinate c of point p at
/// byte offset k * stack + p * point + c * coordinate from `data` (any
/// strides, any address), as for the stacks of batch.hpp.
struct ConstPointSets {
    const void* data;
    std::ptrdiff_t stack, point, coordinate;
};

/// The weights of a stack of point sets: weight p of set k at byte offset
/// k * stack + p * point.
struct ConstWeightSets {
    const void* data;
    std::ptrdiff_t stack, point;
};

/// An output vector of three per problem: entry i of problem k at byte offset
/// k * stack + i * entry.
struct Vectors {
    void* data;
    std::ptrdiff_t stack, entry;
};

/// What align_strided() found wrong with its arguments, and where: the first
/// problem (lowest index) of the fault and, for a weight's fault, the index
/// of the weight.
struct AlignFault {
    enum Kind { none, no_points, nonfinite_weight, negative_weight, zero_weights, out_of_memory };
    Kind kind = none;
    std::size_t problem = 0;
    std::size_t weight = 0;
};

/// The outcome of align_strided(): problems [0, solved) are written (all of
/// them unless control.stop ended the call), and the first fault, if any.
struct AlignOutcome {
    std::size_t solved = 0;
    AlignFault fault;
};

/// align() for `count` problems of n points each, every operand where it
/// lies (double coordinates and weights, double results). `w` null means
/// equal weights. Each problem's weights are copied before they are checked,
/// and the problem is solved from the copy that passed the check, so a
/// caller's array that changes during the call cannot make the call fail in
/// any other way than by a fault. A problem whose weights are invalid (as
/// for align()) gets R, t and rmsd all NaN, and the first such problem is
/// reported; the others are solved, bit for bit as by align(). No exception
/// leaves the call. Threads and the stop check as for the stacks of
/// batch.hpp.
MAXTRACE_API AlignOutcome align_strided(ConstPointSets P, ConstPointSets Q, const ConstWeightSets* w, std::size_t n,
                                        Matrices R, Vectors t, Values rmsd, std::size_t count,
                                        const BatchControl& control = {}) noexcept;

}  // namespace maxtrace

#endif  // MAXTRACE_ALIGN_HPP
