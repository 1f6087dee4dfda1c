// The Hessian-vector product batch in AVX-512 registers, fused with the
// rotation as the first derivative's batch is (derivative_range_avx512.cpp): eight
// consecutive matrices, cotangents and directions are loaded and transposed
// into lanes and scaled by the single call's powers of two; the quaternion
// kernel gives R in registers, and the second derivative's kernel
// (hessian_steps-inl.hpp) runs on them one chain of eight at a time. Every
// lane gets the single call's bits: the same operations in the same order,
// the tangent system solved through its adjugate. A lane that either kernel
// does not trust, and a block with an input outside the vector path's
// scaling range or a result factor outside the normal range, is solved by
// the single call itself.
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include <cstddef>
#include <type_traits>

#define MAXTRACE_REGION_AVX512
#include "simd/region_begin.hpp"

#include "simd/lane_blocks_avx512.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx512_lane
#include "exact/derivative_steps-inl.hpp"
#include "exact/hessian_steps-inl.hpp"
#include "exact/quaternion_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

using avx512_lane::kChains;
using Lanes = avx512_lane::ChainedLanes;
using Mask = avx512_lane::ChainedMask;
using avx512_lane::load8;
using avx512_lane::scale8;
using avx512_lane::store8;
using One = avx512_lane::Z<1>;
using OneMask = avx512_lane::ZM<1>;

// One chain's lane types completed here, inside the region, so that they are
// laid out for the AVX-512 target (the register-layout rule of
// simd/region_begin.hpp).
static_assert(sizeof(One) == 64 && sizeof(OneMask) > 0, "one register per chain");

/// The single calls on count matrices.
void single_calls(const double* A, const double* G, const double* X, double* H, std::size_t count,
                  HessianCalls one) {
    one(A, G, X, H, count);
}

/// 2^(bG + bX - 2 bA) in each lane, as the single call's power_of_two() of
/// 2k - a - b; false when an exponent is outside the normal range.
inline bool result_factor(__m512i b_matrix, __m512i b_cotangent, __m512i b_direction, __m512d& factor) {
    const __m512i biased = _mm512_add_epi64(
        _mm512_sub_epi64(_mm512_add_epi64(b_cotangent, b_direction), _mm512_add_epi64(b_matrix, b_matrix)),
        _mm512_set1_epi64(1023));
    const __mmask8 outside = _mm512_cmplt_epi64_mask(biased, _mm512_set1_epi64(1)) |
                             _mm512_cmpgt_epi64_mask(biased, _mm512_set1_epi64(2046));
    if (outside != 0) return false;
    factor = _mm512_castsi512_pd(_mm512_slli_epi64(biased, 52));
    return true;
}

/// The second derivative on eight lanes of B, R and the scaled G and D:
/// out = the scaled product; returns the lanes whose system is trusted.
inline __mmask8 hessian_chain(const One* B, const One* R, const One* G, const One* D, __m512d factor, One* out) {
    One P[6];
    avx512_lane::tangent_matrix(B, R, P);
    avx512_lane::TangentInverse<One> f;
    const OneMask trusted = avx512_lane::invert_tangent_matrix<One, OneMask>(P, f);
    const auto solve = [&f](const One* x, One* y) { avx512_lane::solve_tangent(f, x, y); };
    avx512_lane::hessian_product(P, R, G, D, solve, avx512_lane::Unrestricted{}, out);
    for (int k = 0; k < 9; ++k) out[k].v[0] = _mm512_mul_pd(out[k].v[0], factor);
    return trusted.m[0];
}

/// Stores the lanes `good` marks (bit l: lane l) and solves the others by the
/// single call.
void store_or_solve(const __m512d* out, unsigned good, const double* A, const double* G, const double* X, double* H,
                    HessianCalls one) {
    if (good == 0xFF) {
        store8(out, H);
        return;
    }
    alignas(64) double product[9][8];
    for (int k = 0; k < 9; ++k) _mm512_store_pd(product[k], out[k]);
    for (int l = 0; l < 8; ++l) {
        if (good & (1u << l)) {
            for (int k = 0; k < 9; ++k) H[9 * l + k] = product[k][l];
        } else {
            single_calls(A + 9 * l, G + 9 * l, X + 9 * l, H + 9 * l, 1, one);
        }
    }
}

/// kChains consecutive blocks of eight: rotations in lanes, then the second
/// derivative one chain at a time (its live values would not fit the
/// registers for every chain at once).
void solve_group(const double* A, const double* G, const double* X, double* H, HessianCalls one) {
    Lanes B[9];
    __m512i b_matrix[kChains];
    for (int c = 0; c < kChains; ++c) {
        __m512d a[9], b[9];
        load8(A + 72 * c, a);
        if (!scale8(a, b, b_matrix[c])) {
            single_calls(A, G, X, H, 8 * kChains, one);
            return;
        }
        for (int k = 0; k < 9; ++k) B[k].v[c] = b[k];
    }
    Lanes r[9];
    const Mask rotation_trusted = avx512_lane::quaternion_rotation<Lanes, Mask>(B, r);
    for (int c = 0; c < kChains; ++c) {
        const std::size_t at = 72 * static_cast<std::size_t>(c);
        __m512d g[9], x[9], g_scaled[9], x_scaled[9], factor;
        __m512i b_cotangent, b_direction;
        load8(G + at, g);
        load8(X + at, x);
        if (!scale8(g, g_scaled, b_cotangent) || !scale8(x, x_scaled, b_direction) ||
            !result_factor(b_matrix[c], b_cotangent, b_direction, factor)) {
            single_calls(A + at, G + at, X + at, H + at, 8, one);
            continue;
        }
        One b[9], rc[9], gc[9], xc[9], out[9];
        for (int k = 0; k < 9; ++k) {
            b[k].v[0] = B[k].v[c];
            rc[k].v[0] = r[k].v[c];
            gc[k].v[0] = g_scaled[k];
            xc[k].v[0] = x_scaled[k];
        }
        const __mmask8 system_trusted = hessian_chain(b, rc, gc, xc, factor, out);
        __m512d ov[9];
        for (int k = 0; k < 9; ++k) ov[k] = out[k].v[0];
        store_or_solve(ov, rotation_trusted.m[c] & system_trusted, A + at, G + at, X + at, H + at, one);
    }
}

}  // namespace

void hessian_range_avx512(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                          HessianCalls one) noexcept {
    constexpr std::size_t group = 8 * kChains;
    std::size_t i = 0;
    for (; i + group <= n; i += group) solve_group(A + 9 * i, gR + 9 * i, dA + 9 * i, H + 9 * i, one);
    single_calls(A + 9 * i, gR + 9 * i, dA + 9 * i, H + 9 * i, n - i, one);
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
