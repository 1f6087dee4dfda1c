// The single call's derivative with a matrix column in an AVX2 register:
// three of the four lanes hold column j of a 3x3 matrix, so a product of two
// matrices is nine multiplications and six additions in registers, not 27
// and 18 scalar ones, and the single call does not pay the batch's
// transposes. Each entry is still the sum the derivative kernel
// (exact/derivative_steps-inl.hpp) writes, in its order, and the 3x3 steps that
// need single entries (the adjugate, the determinant, the solve) are the
// kernel's own, instantiated here for one double: the results are the
// portable single call's bits.
//
// Only the common case is taken here: finite nonzero directions of ordinary
// size and a tangent system whose solve through the adjugate is trusted.
// Everything else returns false before anything is written, and the caller
// goes on the portable way.
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include "common/largest_magnitude.hpp"
#include "common/power_of_two_scaling.hpp"

#define MAXTRACE_REGION_AVX2
#include "simd/region_begin.hpp"

namespace maxtrace {
namespace detail {
namespace {

// The kernel's 3x3 steps for one double, in a namespace of this file alone:
// compiled for AVX2 here, they must not be merged with the portable copies.
namespace single_avx2_lane {
template <class V>
inline V splat(double c) {
    return c;
}
inline bool mask_and(bool a, bool b) { return a && b; }
}  // namespace single_avx2_lane

#define MAXTRACE_LANE_NAMESPACE single_avx2_lane
#include "exact/derivative_steps-inl.hpp"
#include "exact/hessian_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

/// Column j of the column-major X in lanes 0-2; lane 3 is never used. The
/// last column is loaded in two parts so that nothing past X[8] is read.
inline __m256d load_column(const double* X, int j) {
    if (j < 2) return _mm256_loadu_pd(X + 3 * j);
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(X + 6)), _mm_load_sd(X + 8), 1);
}

/// The 3x3 transpose of a, b, c (lanes 0-2): lane i of the result j is
/// lane j of the i-th input.
inline void transpose3(__m256d a, __m256d b, __m256d c, __m256d* t) {
    const __m256d ab_even = _mm256_unpacklo_pd(a, b), ab_odd = _mm256_unpackhi_pd(a, b);
    const __m256d cc_even = _mm256_unpacklo_pd(c, c), cc_odd = _mm256_unpackhi_pd(c, c);
    t[0] = _mm256_permute2f128_pd(ab_even, cc_even, 0x20);
    t[1] = _mm256_permute2f128_pd(ab_odd, cc_odd, 0x20);
    t[2] = _mm256_permute2f128_pd(ab_even, cc_even, 0x31);
}

/// (x0 + x1) + x2 for the lanes x of each of a, b, c: the three sums, in
/// lanes 0-2.
inline __m256d lane_sums(__m256d a, __m256d b, __m256d c) {
    __m256d t[3];
    transpose3(a, b, c, t);
    return _mm256_add_pd(_mm256_add_pd(t[0], t[1]), t[2]);
}

/// Writes the three columns; in this order the full-width stores of columns
/// 0 and 1 spill only into entries written next.
inline void store_columns(const __m256d* C, double* X) {
    _mm256_storeu_pd(X, C[0]);
    _mm256_storeu_pd(X + 3, C[1]);
    _mm_storeu_pd(X + 6, _mm256_castpd256_pd128(C[2]));
    _mm_store_sd(X + 8, _mm256_extractf128_pd(C[2], 1));
}

/// (X0 b0 + X1 b1) + X2 b2 for the columns X0, X1, X2 and the numbers b:
/// entry i is row_times_column()'s sum, in its order.
inline __m256d combine(const __m256d* X, const double* b) {
    const __m256d first = _mm256_mul_pd(X[0], _mm256_broadcast_sd(b));
    const __m256d second = _mm256_mul_pd(X[1], _mm256_broadcast_sd(b + 1));
    const __m256d third = _mm256_mul_pd(X[2], _mm256_broadcast_sd(b + 2));
    return _mm256_add_pd(_mm256_add_pd(first, second), third);
}

/// X Y for X given by its columns: entry (i, j) at out[i + 4 j].
inline void product(const __m256d* X, const double* Y, double* out) {
    for (int j = 0; j < 3; ++j) _mm256_store_pd(out + 4 * j, combine(X, Y + 3 * j));
}

/// out = 2^e R [w]x (tangent) or its transpose (cotangent), entry by entry
/// as times_cross_matrix() and scale_result().
inline void cross_and_scale(const __m256d* c, const double* w, bool cotangent, double factor, double* out) {
    // Column j of R [w]x is R (w x e_j); the transpose's columns are its
    // rows.
    const __m256d w0 = _mm256_set1_pd(w[0]), w1 = _mm256_set1_pd(w[1]), w2 = _mm256_set1_pd(w[2]);
    __m256d T[3] = {_mm256_sub_pd(_mm256_mul_pd(c[1], w2), _mm256_mul_pd(c[2], w1)),
                    _mm256_sub_pd(_mm256_mul_pd(c[2], w0), _mm256_mul_pd(c[0], w2)),
                    _mm256_sub_pd(_mm256_mul_pd(c[0], w1), _mm256_mul_pd(c[1], w0))};
    if (cotangent) transpose3(T[0], T[1], T[2], T);
    const __m256d f = _mm256_set1_pd(factor);
    for (__m256d& column : T) column = _mm256_mul_pd(column, f);
    store_columns(T, out);
}

}  // namespace

bool derivative_steps_avx2(const double* B, const double* R, int exponent, const double* X, DerivativeMode mode,
                           double* out) noexcept {
    const bool cotangent = mode == DerivativeMode::cotangent;
    const double largest = largest_magnitude_of_nine(X);
    if (!(largest > 0.0)) return false;  // NaN or infinite entries, or zero
    const int direction_exponent = exponent_into_binade(largest, 0);
    const int result_exponent = exponent - direction_exponent;
    if (direction_exponent > 1023 || result_exponent < -1022 || result_exponent > 1023) return false;

    // P = tr(S) I - S, S = sym(B R), as tangent_matrix() forms it; entry
    // (i, j) of a product below is at [i + 4 j].
    const __m256d b[3] = {load_column(B, 0), load_column(B, 1), load_column(B, 2)};
    alignas(32) double y[12];
    product(b, R, y);
    const double half = -0.5;
    const double P[6] = {y[5] + y[10], y[0] + y[10], y[0] + y[5],
                         half * (y[1] + y[4]), half * (y[2] + y[8]), half * (y[6] + y[9])};
    single_avx2_lane::TangentInverse<double> inverse;
    if (!single_avx2_lane::invert_tangent_matrix<double, bool>(P, inverse)) return false;

    // The direction scaled into [1, 2), and the right-hand side: from
    // Z = dB R (tangent_rhs()) or Z = R^T gR (cotangent_rhs()).
    const __m256d scale = _mm256_set1_pd(power_of_two(direction_exponent));
    const __m256d rc[3] = {load_column(R, 0), load_column(R, 1), load_column(R, 2)};
    alignas(32) double z[12];
    double r[3];
    if (!cotangent) {
        const __m256d d[3] = {_mm256_mul_pd(load_column(X, 0), scale), _mm256_mul_pd(load_column(X, 1), scale),
                              _mm256_mul_pd(load_column(X, 2), scale)};
        product(d, R, z);
        r[0] = z[9] - z[6];
        r[1] = z[2] - z[8];
        r[2] = z[4] - z[1];
    } else {
        // g = vex(C - C^T), C = R^T gR: each entry of C a column of R times
        // a column of gR, summed over the lanes in cotangent_rhs()'s order.
        const __m256d g[3] = {_mm256_mul_pd(load_column(X, 0), scale), _mm256_mul_pd(load_column(X, 1), scale),
                              _mm256_mul_pd(load_column(X, 2), scale)};
        const __m256d first = lane_sums(_mm256_mul_pd(rc[2], g[1]), _mm256_mul_pd(rc[0], g[2]), _mm256_mul_pd(rc[1], g[0]));
        const __m256d second = lane_sums(_mm256_mul_pd(rc[1], g[2]), _mm256_mul_pd(rc[2], g[0]), _mm256_mul_pd(rc[0], g[1]));
        alignas(32) double difference[4];
        _mm256_store_pd(difference, _mm256_sub_pd(first, second));
        r[0] = difference[0];
        r[1] = difference[1];
        r[2] = difference[2];
    }
    double w[3];
    single_avx2_lane::solve_tangent(inverse, r, w);
    cross_and_scale(rc, w, cotangent, power_of_two(result_exponent), out);
    return true;
}

bool hessian_steps_avx2(const double* B, const double* R, const double* G, const double* D, double* H) noexcept {
    // P as derivative_steps_avx2() forms it, and its adjugate.
    const __m256d b[3] = {load_column(B, 0), load_column(B, 1), load_column(B, 2)};
    alignas(32) double y[12];
    product(b, R, y);
    const double half = -0.5;
    const double P[6] = {y[5] + y[10], y[0] + y[10], y[0] + y[5],
                         half * (y[1] + y[4]), half * (y[2] + y[8]), half * (y[6] + y[9])};
    single_avx2_lane::TangentInverse<double> inverse;
    if (!single_avx2_lane::invert_tangent_matrix<double, bool>(P, inverse)) return false;

    // Z = R^T G (the columns of R^T are the rows of R) and D R, each entry
    // the sum hessian_product() forms, in its order; then the turns.
    const __m256d rc[3] = {load_column(R, 0), load_column(R, 1), load_column(R, 2)};
    const __m256d d[3] = {load_column(D, 0), load_column(D, 1), load_column(D, 2)};
    __m256d rt[3];
    transpose3(rc[0], rc[1], rc[2], rt);
    alignas(32) double z4[12], dr4[12];
    product(rt, G, z4);
    product(d, R, dr4);
    double Z[9], DR[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            Z[i + 3 * j] = z4[i + 4 * j];
            DR[i + 3 * j] = dr4[i + 4 * j];
        }
    const auto solve = [&inverse](const double* x, double* out) { single_avx2_lane::solve_tangent(inverse, x, out); };
    double w[3], m[3], dm[3];
    single_avx2_lane::hessian_turns(P, Z, DR, solve, single_avx2_lane::Unrestricted{}, w, m, dm);

    // H = (dR [m]x + R [dm]x)^T with dR = R [w]x, column by column as
    // times_cross_matrix() forms each, then transposed.
    const auto cross = [](const __m256d* c, const double* v, __m256d* T) {
        const __m256d v0 = _mm256_set1_pd(v[0]), v1 = _mm256_set1_pd(v[1]), v2 = _mm256_set1_pd(v[2]);
        T[0] = _mm256_sub_pd(_mm256_mul_pd(c[1], v2), _mm256_mul_pd(c[2], v1));
        T[1] = _mm256_sub_pd(_mm256_mul_pd(c[2], v0), _mm256_mul_pd(c[0], v2));
        T[2] = _mm256_sub_pd(_mm256_mul_pd(c[0], v1), _mm256_mul_pd(c[1], v0));
    };
    __m256d dR[3], first[3], second[3];
    cross(rc, w, dR);
    cross(dR, m, first);
    cross(rc, dm, second);
    __m256d sum[3] = {_mm256_add_pd(first[0], second[0]), _mm256_add_pd(first[1], second[1]),
                      _mm256_add_pd(first[2], second[2])};
    transpose3(sum[0], sum[1], sum[2], sum);
    store_columns(sum, H);
    return true;
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
