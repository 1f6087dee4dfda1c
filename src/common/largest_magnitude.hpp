// The largest |entry| of a 3x3 matrix, the first step of every single call:
// it decides the power of two the matrix is scaled by, and whether an entry
// is NaN or infinite.
#ifndef MAXTRACE_COMMON_LARGEST_MAGNITUDE_HPP
#define MAXTRACE_COMMON_LARGEST_MAGNITUDE_HPP

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace maxtrace {
namespace detail {

/// The largest |X[i]| of nine doubles, or NaN when one of them is NaN or
/// infinite. The largest magnitude is the same number in any order, so it is
/// taken as a tree over pairs of lanes: four dependent steps instead of a
/// chain of nine.
inline double largest_magnitude_of_nine(const double* X) {
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d limit = _mm_set1_pd(std::numeric_limits<double>::max());
    const __m128d a = _mm_andnot_pd(sign, _mm_loadu_pd(X));
    const __m128d b = _mm_andnot_pd(sign, _mm_loadu_pd(X + 2));
    const __m128d c = _mm_andnot_pd(sign, _mm_loadu_pd(X + 4));
    const __m128d d = _mm_andnot_pd(sign, _mm_loadu_pd(X + 6));
    const __m128d e = _mm_andnot_pd(sign, _mm_load1_pd(X + 8));
    // Not |x| <= the largest double: NaN or infinite.
    const __m128d beyond = _mm_or_pd(_mm_or_pd(_mm_or_pd(_mm_cmpnle_pd(a, limit), _mm_cmpnle_pd(b, limit)),
                                               _mm_or_pd(_mm_cmpnle_pd(c, limit), _mm_cmpnle_pd(d, limit))),
                                     _mm_cmpnle_pd(e, limit));
    if (_mm_movemask_pd(beyond) != 0) return std::numeric_limits<double>::quiet_NaN();
    const __m128d pairs = _mm_max_pd(_mm_max_pd(_mm_max_pd(a, b), _mm_max_pd(c, d)), e);
    return _mm_cvtsd_f64(_mm_max_sd(pairs, _mm_unpackhi_pd(pairs, pairs)));
#else
    double m = 0.0;
    for (int i = 0; i < 9; ++i) {
        const double size = std::fabs(X[i]);
        if (!(size <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::quiet_NaN();
        m = size > m ? size : m;
    }
    return m;
#endif
}

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_COMMON_LARGEST_MAGNITUDE_HPP
