// The derivative batches in AVX-512 registers, fused with the rotation: eight
// consecutive matrices and their directions (or cotangents) are loaded and
// transposed into lanes and scaled by the single call's powers of two; the
// quaternion kernel gives R in registers, and the derivative kernel runs on
// the same registers (B and R are never stored and loaded again). kChains
// blocks of eight run as independent chains. Every lane gets the single
// call's bits; a lane that either kernel does not trust, and a group with an
// input outside the vector path's scaling range, is solved by the single
// call itself.
#include "common/arithmetic_guard.hpp"

#include "exact/derivative.hpp"

#if MAXTRACE_EXACT_AVX512

#include <type_traits>

#include "simd/avx512_region_begin.hpp"

#include "simd/lane_blocks_avx512.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx512_lane
#include "exact/derivative_steps-inl.hpp"
#include "exact/quaternion_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

using avx512_lane::kChains;
using Lanes = avx512_lane::ChainedLanes;
using Mask = avx512_lane::ChainedMask;
using avx512_lane::load8;
using avx512_lane::scale8;
using avx512_lane::store8;

enum class Mode { tangent, cotangent };

/// 2^(bX - bA) in each lane, as the single call's power_of_two(); false when
/// an exponent is outside the normal range.
inline bool result_factor(__m512i b_matrix, __m512i b_direction, __m512d& factor) {
    const __m512i biased = _mm512_add_epi64(_mm512_sub_epi64(b_direction, b_matrix), _mm512_set1_epi64(1023));
    const __mmask8 outside = _mm512_cmplt_epi64_mask(biased, _mm512_set1_epi64(1)) |
                             _mm512_cmpgt_epi64_mask(biased, _mm512_set1_epi64(2046));
    if (outside != 0) return false;
    factor = _mm512_castsi512_pd(_mm512_slli_epi64(biased, 52));
    return true;
}

/// Stores block c's trusted lanes (bit l: lane l) and solves the others by
/// the single call.
void store_or_solve(const __m512d* r, const __m512d* out, unsigned good, const double* A, const double* X, Mode mode,
                    double* R, double* Out) {
    if (good == 0xFF) {
        if (mode == Mode::tangent) store8(r, R);
        store8(out, Out);
        return;
    }
    alignas(64) double rotation[9][8], derivative[9][8];
    for (int k = 0; k < 9; ++k) {
        _mm512_store_pd(rotation[k], r[k]);
        _mm512_store_pd(derivative[k], out[k]);
    }
    for (int l = 0; l < 8; ++l) {
        if (good & (1u << l)) {
            for (int k = 0; k < 9; ++k) {
                if (mode == Mode::tangent) R[9 * l + k] = rotation[k][l];
                Out[9 * l + k] = derivative[k][l];
            }
        } else {
            derivative_single_calls(A + 9 * l, X + 9 * l, mode == Mode::cotangent,
                                    mode == Mode::tangent ? R + 9 * l : nullptr, Out + 9 * l, 1);
        }
    }
}

/// One chain of eight lanes.
using One = avx512_lane::Z<1>;
using OneMask = avx512_lane::ZM<1>;

}  // namespace

// Laid out here, inside the region, for the AVX-512 target (see
// simd/avx512_region_begin.hpp).
template struct avx512_lane::Z<1>;
template struct avx512_lane::ZM<1>;

namespace {

/// The derivative kernel on eight lanes of B, the scaled direction Y and R:
/// out = the scaled derivative; returns the lanes whose system is trusted.
inline __mmask8 derivative_chain(const One* B, const One* Y, const One* R, __m512d factor, Mode mode, One* out) {
    One P[6];
    avx512_lane::tangent_matrix(B, R, P);
    avx512_lane::TangentInverse<One> f;
    const OneMask trusted = avx512_lane::invert_tangent_matrix<One, OneMask>(P, f);
    One rhs[3], w[3];
    if (mode == Mode::tangent) {
        avx512_lane::tangent_rhs(Y, R, rhs);
    } else {
        avx512_lane::cotangent_rhs(Y, R, rhs);
    }
    avx512_lane::solve_tangent(f, rhs, w);
    if (mode == Mode::tangent) {
        avx512_lane::times_cross_matrix(R, w, out);
    } else {
        avx512_lane::times_cross_matrix_transposed(R, w, out);
    }
    for (int k = 0; k < 9; ++k) out[k].v[0] = _mm512_mul_pd(out[k].v[0], factor);
    return trusted.m[0];
}

/// kChains consecutive blocks of eight: rotation and derivative in lanes.
void solve_group(const double* A, const double* X, Mode mode, double* R, double* Out) {
    Lanes B[9];
    __m512i b_matrix[kChains];
    for (int c = 0; c < kChains; ++c) {
        __m512d a[9], b[9];
        load8(A + 72 * c, a);
        if (!scale8(a, b, b_matrix[c])) {
            derivative_single_calls(A, X, mode == Mode::cotangent, R, Out, 8 * kChains);
            return;
        }
        for (int k = 0; k < 9; ++k) B[k].v[c] = b[k];
    }
    Lanes r[9];
    const Mask rotation_trusted = avx512_lane::quaternion_rotation<Lanes, Mask>(B, r);
    // The directions, and the derivative, one chain at a time: their many
    // live values (P, the adjugate, the right-hand side) for every chain at
    // once would not fit the 32 registers, and the chains' independent work
    // still overlaps.
    for (int c = 0; c < kChains; ++c) {
        double* Rc = mode == Mode::tangent ? R + 72 * c : nullptr;
        __m512d x[9], scaled[9], factor;
        __m512i b_direction;
        load8(X + 72 * c, x);
        if (!scale8(x, scaled, b_direction) || !result_factor(b_matrix[c], b_direction, factor)) {
            derivative_single_calls(A + 72 * c, X + 72 * c, mode == Mode::cotangent, Rc, Out + 72 * c, 8);
            continue;
        }
        One b[9], y[9], rc[9], out[9];
        for (int k = 0; k < 9; ++k) {
            b[k].v[0] = B[k].v[c];
            y[k].v[0] = scaled[k];
            rc[k].v[0] = r[k].v[c];
        }
        const __mmask8 system_trusted = derivative_chain(b, y, rc, factor, mode, out);
        __m512d rv[9], ov[9];
        for (int k = 0; k < 9; ++k) {
            rv[k] = rc[k].v[0];
            ov[k] = out[k].v[0];
        }
        store_or_solve(rv, ov, rotation_trusted.m[c] & system_trusted, A + 72 * c, X + 72 * c, mode, Rc, Out + 72 * c);
    }
}

void range(const double* A, const double* X, Mode mode, double* R, double* Out, std::size_t n) {
    constexpr std::size_t group = 8 * kChains;
    std::size_t i = 0;
    for (; i + group <= n; i += group)
        solve_group(A + 9 * i, X + 9 * i, mode, mode == Mode::tangent ? R + 9 * i : nullptr, Out + 9 * i);
    derivative_single_calls(A + 9 * i, X + 9 * i, mode == Mode::cotangent, mode == Mode::tangent ? R + 9 * i : nullptr,
                            Out + 9 * i, n - i);
}

}  // namespace

void tangent_range_avx512(const double* A, const double* dA, double* R, double* dR, std::size_t n) noexcept {
    range(A, dA, Mode::tangent, R, dR, n);
}

void cotangent_range_avx512(const double* A, const double* gR, double* gA, std::size_t n) noexcept {
    range(A, gR, Mode::cotangent, nullptr, gA, n);
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/avx512_region_end.hpp"

#endif  // MAXTRACE_EXACT_AVX512
