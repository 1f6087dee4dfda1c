// The Hessian-vector product batch in AVX-512 registers, fused with the
// rotation as the first derivative's batch is (derivative_range_avx512.cpp): eight
// consecutive matrices, cotangents and directions are loaded and transposed
// into lanes and scaled by the single call's powers of two; the quaternion
// kernel gives R in registers, and the second derivative's kernel
// (hessian_steps-inl.hpp) runs on them one chain of eight at a time. Every
// lane gets the single call's bits: the same operations in the same order,
// the tangent system solved through its adjugate. A lane that either kernel
// does not trust, a block with an input outside the vector path's scaling
// range or a result factor outside the normal range, and the last few
// matrices are solved by the single call itself (the policy of
// simd/blocks-inl.hpp).
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include <cstddef>
#include <cstdint>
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
#include "simd/blocks-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

using avx512_lane::kChains;
using avx512_lane::load8;
using avx512_lane::scale8;
using avx512_lane::store8;
using One = avx512_lane::Z<1>;
using OneMask = avx512_lane::ZM<1>;

// The lane types completed here, inside the region, so that they are laid
// out for the AVX-512 target (the register-layout rule of
// simd/region_begin.hpp).
static_assert(sizeof(One) == 64 && sizeof(OneMask) > 0, "one register per chain");
static_assert(sizeof(avx512_lane::Z<kChains>) == 64 * kChains && sizeof(avx512_lane::ZM<kChains>) > 0,
              "one register per chain");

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
/// Always inlined into the blocks: with the blocks of one and of several
/// chains in the file, GCC would otherwise leave it out of line, and the
/// lanes would pass through memory.
inline __attribute__((always_inline)) __mmask8 hessian_chain(const One* B, const One* R, const One* G,
                                                             const One* D, __m512d factor, One* out) {
    One P[6];
    avx512_lane::tangent_matrix(B, R, P);
    avx512_lane::TangentInverse<One> f;
    const OneMask trusted = avx512_lane::invert_tangent_matrix<One, OneMask>(P, f);
    const auto solve = [&f](const One* x, One* y) { avx512_lane::solve_tangent(f, x, y); };
    avx512_lane::hessian_product(P, R, G, D, solve, avx512_lane::Unrestricted{}, out);
    for (int k = 0; k < 9; ++k) out[k].v[0] = _mm512_mul_pd(out[k].v[0], factor);
    return trusted.m[0];
}

/// Chains consecutive blocks of eight: rotations in lanes, then the second
/// derivative one chain at a time (its live values would not fit the
/// registers for every chain at once), every lane stored. Returns the lanes
/// (bit 8 c + l: lane l of block c) the caller must solve again by the
/// single call: those either kernel does not trust, a block whose cotangents
/// or directions lie outside the lanes' scaling range or whose result factor
/// is outside the normal range, and every block when one of the matrices is
/// outside the scaling range (Chains > 1 then runs the blocks one at a time).
template <int Chains>
std::uint32_t solve_blocks(const double* A, const double* G, const double* X, double* H) {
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
                    trusted |= solve_blocks<1>(A + 72 * d, G + 72 * d, X + 72 * d, H + 72 * d) << (8 * d);
                return trusted;
            }
        }
        for (int k = 0; k < 9; ++k) B[k].v[c] = b[k];
    }
    avx512_lane::Z<Chains> r[9];
    const avx512_lane::ZM<Chains> rotation_trusted =
        avx512_lane::quaternion_rotation<avx512_lane::Z<Chains>, avx512_lane::ZM<Chains>>(B, r);
    std::uint32_t trusted = 0;
    for (int c = 0; c < Chains; ++c) {
        const std::size_t at = 72 * static_cast<std::size_t>(c);
        __m512d g[9], x[9], g_scaled[9], x_scaled[9], factor;
        __m512i b_cotangent, b_direction;
        load8(G + at, g);
        load8(X + at, x);
        if (!scale8(g, g_scaled, b_cotangent) || !scale8(x, x_scaled, b_direction) ||
            !result_factor(b_matrix[c], b_cotangent, b_direction, factor))
            continue;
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
        store8(ov, H + at);
        trusted |= static_cast<std::uint32_t>(rotation_trusted.m[c] & system_trusted) << (8 * c);
    }
    return trusted;
}

}  // namespace

void hessian_range_avx512(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                          HessianCalls one) noexcept {
    const auto at = [](const double* p, std::size_t i) { return p + 9 * i; };
    constexpr int group = 8 * kChains;
    const auto again = [&](std::size_t i) {
        return [&, i](int l) {
            const std::size_t j = i + static_cast<std::size_t>(l);
            one(at(A, j), at(gR, j), at(dA, j), H + 9 * j, 1);
        };
    };
    avx512_lane::run_range<group, 8>(
        n,
        [&](std::size_t i) {
            avx512_lane::solve_again<group>(solve_blocks<kChains>(at(A, i), at(gR, i), at(dA, i), H + 9 * i),
                                            again(i));
        },
        [&](std::size_t i) {
            avx512_lane::solve_again<8>(solve_blocks<1>(at(A, i), at(gR, i), at(dA, i), H + 9 * i), again(i));
        },
        [&](std::size_t i, std::size_t count) { one(at(A, i), at(gR, i), at(dA, i), H + 9 * i, count); });
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
