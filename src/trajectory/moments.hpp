// Internal: the one pass of the trajectory routines over a frame (the
// thirteen sums of src/trajectory/moments-inl.hpp), built with the lanes of
// the alignment passes: in SSE2 or scalar code, and in AVX2 registers where
// the processor has them, with the same bits.
#ifndef MAXTRACE_TRAJECTORY_MOMENTS_HPP
#define MAXTRACE_TRAJECTORY_MOMENTS_HPP

#include <cstddef>

#include "align/passes.hpp"

namespace maxtrace {
namespace detail {
namespace trajectory_moments {

constexpr std::size_t kSums = 13;

/// With d_k = P_k - origin (points as rows, n >= 1) and w_k = 1 when w is
/// null: S[0..2] = sum w_k d_k, S[3 + i + 3j] = sum w_k d_k(i) Q_k(j),
/// S[12] = sum w_k ||d_k||^2, each a compensated sum.
void frame_moments_portable(const double* P, const double origin[3], const double* Q, const double* w,
                            std::size_t n, double S[kSums]) noexcept;
#if MAXTRACE_ALIGN_AVX2
void frame_moments_avx2(const double* P, const double origin[3], const double* Q, const double* w, std::size_t n,
                        double S[kSums]) noexcept;
#endif

}  // namespace trajectory_moments
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_TRAJECTORY_MOMENTS_HPP
