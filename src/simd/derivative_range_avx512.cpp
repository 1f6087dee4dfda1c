// The derivative batches in AVX-512 registers, fused with the rotation: eight
// consecutive matrices and their directions (or cotangents) are loaded and
// transposed into lanes and scaled by the single call's powers of two; the
// quaternion kernel gives R in registers, and the derivative kernel runs on
// the same registers (B and R are never stored and loaded again). kChains
// blocks of eight run as independent chains, then single blocks of eight.
// Every lane gets the single call's bits: a lane that either kernel does not
// trust, a block with an input outside the lanes' scaling range and the last
// few matrices are solved by the single calls handed over (the policy of
// simd/blocks-inl.hpp).
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include <cstdint>
#include <type_traits>

#define MAXTRACE_REGION_AVX512
#include "simd/region_begin.hpp"

#include "simd/lane_blocks_avx512.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx512_lane
#include "exact/derivative_steps-inl.hpp"
#include "exact/quaternion_steps-inl.hpp"
#include "simd/blocks-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

using avx512_lane::kChains;
using Lanes = avx512_lane::ChainedLanes;
using Mask = avx512_lane::ChainedMask;
using avx512_lane::load8;
using avx512_lane::scale8;
using avx512_lane::store8;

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

/// Stores the eight lanes of a block (R only for the tangent) and solves
/// again, by the single call, those `good` does not mark (bit l: lane l).

/// One chain of eight lanes.
using One = avx512_lane::Z<1>;
using OneMask = avx512_lane::ZM<1>;

}  // namespace

// Laid out here, inside the region, for the AVX-512 target (the
// register-layout rule of simd/region_begin.hpp).
template struct avx512_lane::Z<1>;
template struct avx512_lane::ZM<1>;
template struct avx512_lane::Z<kChains>;
template struct avx512_lane::ZM<kChains>;

namespace {

/// The derivative kernel on eight lanes of B, the scaled direction Y and R:
/// out = the scaled derivative; returns the lanes whose system is trusted.
/// Always inlined into the blocks: once the file holds the ranges of both
/// modes, GCC would otherwise leave it out of line, and the lanes would pass
/// through memory.
template <DerivativeMode mode>
inline __attribute__((always_inline)) __mmask8 derivative_chain(const One* B, const One* Y, const One* R, __m512d factor, One* out) {
    One P[6];
    avx512_lane::tangent_matrix(B, R, P);
    avx512_lane::TangentInverse<One> f;
    const OneMask trusted = avx512_lane::invert_tangent_matrix<One, OneMask>(P, f);
    One rhs[3], w[3];
    if (mode == DerivativeMode::tangent) {
        avx512_lane::tangent_rhs(Y, R, rhs);
    } else {
        avx512_lane::cotangent_rhs(Y, R, rhs);
    }
    avx512_lane::solve_tangent(f, rhs, w);
    if (mode == DerivativeMode::tangent) {
        avx512_lane::times_cross_matrix(R, w, out);
    } else {
        avx512_lane::times_cross_matrix_transposed(R, w, out);
    }
    for (int k = 0; k < 9; ++k) out[k].v[0] = _mm512_mul_pd(out[k].v[0], factor);
    return trusted.m[0];
}

/// Chains consecutive blocks of eight: rotation and derivative in lanes,
/// every lane stored. Returns the lanes (bit 8 c + l: lane l of block c) the
/// caller must solve again by the single call: those either set of steps
/// does not trust, a block whose directions lie outside the lanes' scaling
/// range, and every block when one of the matrices is (Chains > 1 then runs
/// the blocks one at a time).
template <DerivativeMode mode, int Chains>
std::uint32_t solve_blocks(const double* A, const double* X, double* R, double* Out) {
    avx512_lane::Z<Chains> B[9];
    __m512i b_matrix[Chains];
    for (int c = 0; c < Chains; ++c) {
        __m512d a[9], b[9];
        load8(A + 72 * c, a);
        if (!scale8(a, b, b_matrix[c])) {
            if constexpr (Chains == 1) {
                return 0;
            } else {
                std::uint32_t trusted = 0;
                for (int d = 0; d < Chains; ++d)
                    trusted |= solve_blocks<mode, 1>(A + 72 * d, X + 72 * d, R == nullptr ? nullptr : R + 72 * d,
                                                     Out + 72 * d)
                               << (8 * d);
                return trusted;
            }
        }
        for (int k = 0; k < 9; ++k) B[k].v[c] = b[k];
    }
    avx512_lane::Z<Chains> r[9];
    const avx512_lane::ZM<Chains> rotation_trusted =
        avx512_lane::quaternion_rotation<avx512_lane::Z<Chains>, avx512_lane::ZM<Chains>>(B, r);
    // The directions, and the derivative, one chain at a time: their many
    // live values (P, the adjugate, the right-hand side) for every chain at
    // once would not fit the 32 registers, and the chains' independent work
    // still overlaps.
    std::uint32_t trusted = 0;
    for (int c = 0; c < Chains; ++c) {
        double* Rc = mode == DerivativeMode::tangent ? R + 72 * c : nullptr;
        __m512d x[9], scaled[9], factor;
        __m512i b_direction;
        load8(X + 72 * c, x);
        if (!scale8(x, scaled, b_direction) || !result_factor(b_matrix[c], b_direction, factor)) continue;
        One b[9], y[9], rc[9], out[9];
        for (int k = 0; k < 9; ++k) {
            b[k].v[0] = B[k].v[c];
            y[k].v[0] = scaled[k];
            rc[k].v[0] = r[k].v[c];
        }
        const __mmask8 system_trusted = derivative_chain<mode>(b, y, rc, factor, out);
        __m512d rv[9], ov[9];
        for (int k = 0; k < 9; ++k) {
            rv[k] = rc[k].v[0];
            ov[k] = out[k].v[0];
        }
        if (mode == DerivativeMode::tangent) store8(rv, Rc);
        store8(ov, Out + 72 * c);
        trusted |= static_cast<std::uint32_t>(rotation_trusted.m[c] & system_trusted) << (8 * c);
    }
    return trusted;
}

template <DerivativeMode mode>
void range(const double* A, const double* X, DerivativeCalls single, double* R, double* Out,
           std::size_t n) {
    auto R_at = [R](std::size_t i) { return mode == DerivativeMode::tangent ? R + 9 * i : nullptr; };
    constexpr int group = 8 * kChains;
    auto run_group = [&](std::size_t i) {
        const std::uint32_t trusted = solve_blocks<mode, kChains>(A + 9 * i, X + 9 * i, R_at(i), Out + 9 * i);
        avx512_lane::solve_again<group>(trusted, [&](int l) {
            const std::size_t j = i + static_cast<std::size_t>(l);
            single(A + 9 * j, X + 9 * j, mode, R_at(j), Out + 9 * j, 1);
        });
    };
    auto run_block = [&](std::size_t i) {
        const std::uint32_t trusted = solve_blocks<mode, 1>(A + 9 * i, X + 9 * i, R_at(i), Out + 9 * i);
        avx512_lane::solve_again<8>(trusted, [&](int l) {
            const std::size_t j = i + static_cast<std::size_t>(l);
            single(A + 9 * j, X + 9 * j, mode, R_at(j), Out + 9 * j, 1);
        });
    };
    avx512_lane::run_range<group, 8>(
        n, run_group, run_block,
        [&](std::size_t i, std::size_t count) { single(A + 9 * i, X + 9 * i, mode, R_at(i), Out + 9 * i, count); });
}

}  // namespace

void derivative_range_avx512(const double* A, const double* X, DerivativeMode mode, double* R, double* Out,
                           std::size_t n, DerivativeCalls single) noexcept {
    // The mode a template argument: each range compiled for one mode, with no
    // test of it in the lanes' loops (as a run-time argument, it cost 4 %).
    if (mode == DerivativeMode::tangent) {
        range<DerivativeMode::tangent>(A, X, single, R, Out, n);
    } else {
        range<DerivativeMode::cotangent>(A, X, single, nullptr, Out, n);
    }
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
