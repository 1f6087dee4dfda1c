// The alignment passes (passes-inl.hpp) on four lanes in one AVX2 register.
// Four points' coordinates come from three loads and four shuffles instead
// of twelve scalar loads. Only run on a processor with AVX2; the bits are
// those of the portable build.
#include "common/arithmetic_guard.hpp"

#include "align/passes.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#if MAXTRACE_SIMD_X86

#define MAXTRACE_REGION_AVX2
#include "simd/region_begin.hpp"

namespace maxtrace {
namespace detail {
namespace align_passes {
namespace avx2_lanes {

using Quad = __m256d;

inline Quad quad(double a, double b, double c, double d) { return _mm256_setr_pd(a, b, c, d); }
inline Quad splat(double a) { return _mm256_set1_pd(a); }
inline double lane(const Quad& x, int l) {
    alignas(32) double c[4];
    _mm256_store_pd(c, x);
    return c[l];
}
inline Quad load4(const double* p) { return _mm256_loadu_pd(p); }
inline Quad in_band(const Quad& x, const Quad& floor, const Quad& ceiling) {
    return _mm256_and_pd(x, _mm256_and_pd(_mm256_cmp_pd(x, floor, _CMP_GE_OQ), _mm256_cmp_pd(x, ceiling, _CMP_LT_OQ)));
}

/// Points k .. k + 3 (twelve doubles x0 y0 z0 x1 ... z3) into x, y, z, by
/// moves only.
inline void load_points(const double* X, std::size_t k, Quad xyz[3]) {
    const double* p = X + 3 * k;
    const __m256d a = _mm256_loadu_pd(p);                     // x0 y0 | z0 x1
    const __m256d b = _mm256_loadu_pd(p + 4);                 // y1 z1 | x2 y2
    const __m256d c = _mm256_loadu_pd(p + 8);                 // z2 x3 | y3 z3
    const __m256d xy = _mm256_permute2f128_pd(a, b, 0x30);    // x0 y0 | x2 y2
    const __m256d zx = _mm256_permute2f128_pd(a, c, 0x21);    // z0 x1 | z2 x3
    const __m256d yz = _mm256_permute2f128_pd(b, c, 0x30);    // y1 z1 | y3 z3
    xyz[0] = _mm256_shuffle_pd(xy, zx, 0xA);                  // x0 x1 | x2 x3
    xyz[1] = _mm256_shuffle_pd(xy, yz, 0x5);                  // y0 y1 | y2 y3
    xyz[2] = _mm256_shuffle_pd(zx, yz, 0xA);                  // z0 z1 | z2 z3
}

#include "align/passes-inl.hpp"

}  // namespace avx2_lanes

double largest_magnitude_avx2(const double* X, std::size_t count) noexcept {
    // Four chains of four: vmaxpd's latency hidden. A NaN, which vmaxpd
    // passes over, is recorded apart.
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d m[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    __m256d unordered = _mm256_setzero_pd();
    std::size_t e = 0;
    for (; e + 16 <= count; e += 16) {
        for (int c = 0; c < 4; ++c) {
            const __m256d a = _mm256_andnot_pd(sign, _mm256_loadu_pd(X + e + 4 * c));
            m[c] = _mm256_max_pd(a, m[c]);
            unordered = _mm256_or_pd(unordered, _mm256_cmp_pd(a, a, _CMP_UNORD_Q));
        }
    }
    const __m256d all = _mm256_max_pd(_mm256_max_pd(m[0], m[1]), _mm256_max_pd(m[2], m[3]));
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, all);
    const double largest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    return finish_largest_magnitude(X, e, count, largest, _mm256_movemask_pd(unordered) != 0);
}

void centroids_and_correlation_avx2(const Points& points, Sums& sums) noexcept {
    avx2_lanes::centroids_and_correlation(points, sums);
}

void correlation_about_means_avx2(const Points& points, Sums& sums) noexcept {
    avx2_lanes::correlation_about_means(points, sums);
}

double residual_sum_avx2(const Points& points, const Sums& sums, const Mat3& R, double to_common_p,
                         double to_common_q) noexcept {
    return avx2_lanes::residual_sum(points, sums, R, to_common_p, to_common_q);
}

}  // namespace align_passes
}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
