// The derivative batches in AVX2 registers: for matrices whose rotations are
// already computed, four consecutive A, directions (or cotangents) and R are
// loaded and transposed into lanes, scaled by the single call's powers of
// two, run through the derivative kernel instantiated for the AVX2 lanes and
// transposed back. Eight at a time run as two interleaved chains of four, so
// that the divisions of one hide behind the other. Every lane gets the single
// call's bits; a lane whose tangent system is not trusted, and a block with
// an input outside the vector path's scaling range, is solved by the single
// call itself.
#include "common/arithmetic_guard.hpp"

#include "exact/derivative.hpp"

#if MAXTRACE_EXACT_AVX2

#include "common/avx2_region_begin.hpp"

#include "exact/lane_blocks_avx2.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx2_lane
#include "exact/derivative_kernel-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

// The helpers are inlined into the block functions: passed through memory,
// their lane arrays would cost more than the arithmetic.
#define MAXTRACE_INLINE inline __attribute__((always_inline))

using avx2_lane::D4;
using avx2_lane::load4;
using avx2_lane::scale_lanes;
using avx2_lane::store4;
using avx2_lane::D8;
using avx2_lane::M4;
using avx2_lane::M8;

/// The result's factor 2^(kA - kX) = 2^(bX - bA) in each lane, as the single
/// call's power_of_two(); false when a lane's exponent is outside the
/// normal range [-1022, 1023] (the single call then rounds through ldexp).
MAXTRACE_INLINE bool result_factor(__m256i b_matrix, __m256i b_direction, D4& factor) {
    const __m256i biased = _mm256_add_epi64(_mm256_sub_epi64(b_direction, b_matrix), _mm256_set1_epi64x(1023));
    const __m256i low = _mm256_cmpgt_epi64(_mm256_set1_epi64x(1), biased);
    const __m256i high = _mm256_cmpgt_epi64(biased, _mm256_set1_epi64x(2046));
    if (!_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_set1_epi64x(-1))) return false;
    factor = {_mm256_castsi256_pd(_mm256_slli_epi64(biased, 52))};
    return true;
}

enum class Mode { tangent, cotangent };

/// Four matrices in lanes, ready for the kernel.
struct Block4 {
    D4 B[9], X[9], R[9];
    D4 factor;
};

MAXTRACE_INLINE bool prepare4(const double* A, const double* X, const double* R, Block4& block) {
    D4 a[9], x[9];
    load4(A, a);
    load4(X, x);
    load4(R, block.R);
    __m256i b_matrix, b_direction;
    return scale_lanes(a, block.B, b_matrix) && scale_lanes(x, block.X, b_direction) &&
           result_factor(b_matrix, b_direction, block.factor);
}

/// The kernel on one lane set: out = the scaled derivative, and the trusted
/// lanes.
template <class V, class M>
MAXTRACE_INLINE M derivative_lanes(const V* B, const V* X, const V* R, V factor, Mode mode, V* out) {
    using namespace avx2_lane;
    V P[6];
    tangent_matrix(B, R, P);
    TangentInverse<V> f;
    const M trusted = invert_tangent_matrix<V, M>(P, f);
    V r[3], w[3];
    if (mode == Mode::tangent) {
        tangent_rhs(X, R, r);
    } else {
        cotangent_rhs(X, R, r);
    }
    solve_tangent(f, r, w);
    if (mode == Mode::tangent) {
        times_cross_matrix(R, w, out);
    } else {
        times_cross_matrix_transposed(R, w, out);
    }
    for (int k = 0; k < 9; ++k) out[k] = out[k] * factor;
    return trusted;
}

/// The single call for one matrix.
void solve_one(const double* A, const double* X, Mode mode, double* out) {
    if (mode == Mode::tangent) {
        double R[9];
        optimal_rotation_jvp_one(A, X, R, out);
    } else {
        optimal_rotation_vjp_one(A, X, out);
    }
}

/// Stores the trusted lanes (bit l: lane l) and solves the others by the
/// single call.
MAXTRACE_INLINE void store_or_solve(const D4* out, int trusted, const double* A, const double* X, Mode mode, double* Out) {
    if (trusted == 0xF) {
        store4(out, Out);
        return;
    }
    alignas(32) double lanes[9][4];
    for (int k = 0; k < 9; ++k) _mm256_store_pd(lanes[k], out[k].v);
    for (int l = 0; l < 4; ++l) {
        if (trusted & (1 << l)) {
            for (int k = 0; k < 9; ++k) Out[9 * l + k] = lanes[k][l];
        } else {
            solve_one(A + 9 * l, X + 9 * l, mode, Out + 9 * l);
        }
    }
}

void solve_singly(const double* A, const double* X, Mode mode, double* Out, std::size_t count) {
    for (std::size_t l = 0; l < count; ++l) solve_one(A + 9 * l, X + 9 * l, mode, Out + 9 * l);
}

void four(const double* A, const double* X, const double* R, Mode mode, double* Out) {
    Block4 block;
    if (!prepare4(A, X, R, block)) {
        solve_singly(A, X, mode, Out, 4);
        return;
    }
    D4 out[9];
    const M4 trusted = derivative_lanes<D4, M4>(block.B, block.X, block.R, block.factor, mode, out);
    store_or_solve(out, _mm256_movemask_pd(trusted.m), A, X, mode, Out);
}

void eight(const double* A, const double* X, const double* R, Mode mode, double* Out) {
    Block4 lo, hi;
    if (!prepare4(A, X, R, lo) || !prepare4(A + 36, X + 36, R + 36, hi)) {
        four(A, X, R, mode, Out);
        four(A + 36, X + 36, R + 36, mode, Out + 36);
        return;
    }
    D8 B[9], Xs[9], Rs[9], out[9];
    for (int k = 0; k < 9; ++k) {
        B[k] = {lo.B[k], hi.B[k]};
        Xs[k] = {lo.X[k], hi.X[k]};
        Rs[k] = {lo.R[k], hi.R[k]};
    }
    const M8 trusted = derivative_lanes<D8, M8>(B, Xs, Rs, D8{lo.factor, hi.factor}, mode, out);
    D4 out_lo[9], out_hi[9];
    for (int k = 0; k < 9; ++k) {
        out_lo[k] = out[k].lo;
        out_hi[k] = out[k].hi;
    }
    store_or_solve(out_lo, _mm256_movemask_pd(trusted.lo.m), A, X, mode, Out);
    store_or_solve(out_hi, _mm256_movemask_pd(trusted.hi.m), A + 36, X + 36, mode, Out + 36);
}

void range(const double* A, const double* X, const double* R, Mode mode, double* Out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) eight(A + 9 * i, X + 9 * i, R + 9 * i, mode, Out + 9 * i);
    for (; i + 4 <= n; i += 4) four(A + 9 * i, X + 9 * i, R + 9 * i, mode, Out + 9 * i);
    solve_singly(A + 9 * i, X + 9 * i, mode, Out + 9 * i, n - i);
}

#undef MAXTRACE_INLINE

}  // namespace

void tangent_range_avx2(const double* A, const double* dA, const double* R, double* dR, std::size_t n) noexcept {
    range(A, dA, R, Mode::tangent, dR, n);
}

void cotangent_range_avx2(const double* A, const double* gR, const double* R, double* gA, std::size_t n) noexcept {
    range(A, gR, R, Mode::cotangent, gA, n);
}

}  // namespace detail
}  // namespace maxtrace

#include "common/avx2_region_end.hpp"

#endif  // MAXTRACE_EXACT_AVX2
