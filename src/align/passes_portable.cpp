// The alignment passes (passes-inl.hpp) on four lanes held as two pairs: in
// SSE2 registers where the compiler has vector types, in scalar code
// otherwise. Every operation is that of each lane separately, so this build
// gives the bits of the AVX2 one.
#include "common/arithmetic_guard.hpp"

#include "align/passes.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace maxtrace {
namespace detail {
namespace align_passes {
namespace portable_lanes {

#if defined(__GNUC__)
// Builds a small set of four-lane operations, then compiles the shared passes on them by including
// passes-inl.hpp inside portable_lanes, so that text picks up the Pair and Quad functions declared
// ahead of it. The _portable functions at the end forward to the passes in that namespace. The
// search for the largest magnitude stands apart: it runs its own SSE2 loop over plain doubles and
// hands its running state to finish_largest_magnitude.
typedef double Pair __attribute__((vector_size(16)));
inline Pair pair(double a, double b) { return Pair{a, b}; }
inline double pair_lane(const Pair& x, int l) { return x[l]; }
#else
struct Pair {
    double v[2];
};
inline Pair pair(double a, double b) { return Pair{{a, b}}; }
inline double pair_lane(const Pair& x, int l) { return x.v[l]; }
// Vector types have these operators built in, so only the struct form has to define them.
inline Pair operator+(const Pair& x, const Pair& y) { return pair(x.v[0] + y.v[0], x.v[1] + y.v[1]); }
inline Pair operator-(const Pair& x, const Pair& y) { return pair(x.v[0] - y.v[0], x.v[1] - y.v[1]); }
inline Pair operator*(const Pair& x, const Pair& y) { return pair(x.v[0] * y.v[0], x.v[1] * y.v[1]); }
#endif

/// Lanes 0, 1 in lo and 2, 3 in hi.
struct Quad {
    Pair lo, hi;
};

inline Quad quad(double a, double b, double c, double d) { return Quad{pair(a, b), pair(c, d)}; }
inline Quad splat(double a) { return quad(a, a, a, a); }
inline double lane(const Quad& x, int l) { return l < 2 ? pair_lane(x.lo, l) : pair_lane(x.hi, l - 2); }
inline Quad operator+(const Quad& x, const Quad& y) { return Quad{x.lo + y.lo, x.hi + y.hi}; }
inline Quad operator-(const Quad& x, const Quad& y) { return Quad{x.lo - y.lo, x.hi - y.hi}; }
inline Quad operator*(const Quad& x, const Quad& y) { return Quad{x.lo * y.lo, x.hi * y.hi}; }
inline Quad& operator+=(Quad& x, const Quad& y) { return x = x + y; }
inline Quad load4(const double* p) { return quad(p[0], p[1], p[2], p[3]); }
// Keeps a lane where floor <= x < ceiling and puts 0.0 elsewhere. With floor 1 and ceiling 4,
// lanes 0.5, 1, 3, 4 become 0, 1, 3, 0. A NaN fails the comparisons and also gives 0.0.
inline Quad in_band(const Quad& x, const Quad& floor, const Quad& ceiling) {
    double c[4];
    for (int l = 0; l < 4; ++l) {
        const double v = lane(x, l);
        c[l] = v >= lane(floor, l) && v < lane(ceiling, l) ? v : 0.0;
    }
    return quad(c[0], c[1], c[2], c[3]);
}
// Turns four consecutive x, y, z triples into one Quad per coordinate: xyz[0] takes p[0], p[3],
// p[6], p[9]. It reads 12 doubles, so points k to k + 3 must exist.
inline void load_points(const double* X, std::size_t k, Quad xyz[3]) {
    const double* p = X + 3 * k;
    for (int i = 0; i < 3; ++i) xyz[i] = quad(p[i], p[3 + i], p[6 + i], p[9 + i]);
}

#include "align/passes-inl.hpp"

}  // namespace portable_lanes

double largest_magnitude_portable(const double* X, std::size_t count) noexcept {
    double largest = 0.0;
    bool nan_seen = false;
    // Elements consumed so far; without SSE2 it stays 0 and the finishing call gets the whole
    // array.
    std::size_t e = 0;
#if defined(__SSE2__)
    // Four chains of two: maxpd's latency hidden. A NaN, which maxpd passes
    // over, is recorded apart.
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d m[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    __m128d unordered = _mm_setzero_pd();
    // Adding to e, not subtracting from count, avoids unsigned wrap when count < 8. For count 19
    // the loop stops at e = 16, leaving three elements.
    for (; e + 8 <= count; e += 8) {
        for (int c = 0; c < 4; ++c) {
            const __m128d a = _mm_andnot_pd(sign, _mm_loadu_pd(X + e + 2 * c));
            // The operand order matters: maxpd returns its second operand when either is NaN, so
            // m[c] keeps its maximum.
            m[c] = _mm_max_pd(a, m[c]);
            unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(a, a));
        }
    }
    const __m128d m01 = _mm_max_pd(m[0], m[1]), m23 = _mm_max_pd(m[2], m[3]);
    const __m128d all = _mm_max_pd(m01, m23);
    largest = std::max(_mm_cvtsd_f64(all), _mm_cvtsd_f64(_mm_unpackhi_pd(all, all)));
    // An unordered comparison sets all bits of a lane, sign included, so one NaN anywhere makes
    // the mask nonzero.
    nan_seen = _mm_movemask_pd(unordered) != 0;
#endif
    return finish_largest_magnitude(X, e, count, largest, nan_seen);
}

void centroids_and_correlation_portable(const Points& points, Sums& sums) noexcept {
    portable_lanes::centroids_and_correlation(points, sums);
}

void correlation_about_means_portable(const Points& points, Sums& sums) noexcept {
    portable_lanes::correlation_about_means(points, sums);
}

double residual_sum_portable(const Points& points, const Sums& sums, const Mat3& R, double to_common_p,
                             double to_common_q) noexcept {
    return portable_lanes::residual_sum(points, sums, R, to_common_p, to_common_q);
}

}  // namespace align_passes
}  // namespace detail
}  // namespace maxtrace
