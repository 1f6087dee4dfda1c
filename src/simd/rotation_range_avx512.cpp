// The exact route's batch in AVX-512 registers: eight consecutive matrices are
// loaded as eight rows and transposed into lanes (entry k of eight matrices
// in one register), scaled into [1, 2) by the single call's power of two,
// solved by the quaternion kernel instantiated for the AVX-512 lanes, and
// transposed back into place. kChains blocks of eight run as independent
// chains side by side. Every lane gets the single call's bits: a lane that
// needs the Jacobi finisher, a block with a matrix outside the lanes' scaling
// range and the last few matrices are solved by the single call handed over
// (the policy of simd/blocks-inl.hpp).
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include <type_traits>

#define MAXTRACE_REGION_AVX512
#include "simd/region_begin.hpp"

#include "simd/lane_blocks_avx512.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx512_lane
#include "exact/quaternion_steps-inl.hpp"
#include "simd/blocks-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

using avx512_lane::kChains;
using Lanes = avx512_lane::ChainedLanes;
using Mask = avx512_lane::ChainedMask;

/// Eight consecutive matrices (lane l is A + 9 l) loaded into lanes and
/// scaled into B. False when a lane is outside the vector path's scaling
/// range (non-finite, zero, largest |entry| subnormal or at least 2^1023):
/// such blocks are left to the single call.
bool load_and_scale(const double* A, __m512d* B) {
    __m512d a[9];
    avx512_lane::load8(A, a);
    __m512i b;
    return avx512_lane::scale8(a, B, b);
}

/// Writes the lanes of r to R + 9 l and solves again, by the single call,
/// those `good` does not mark (bit l: lane l).
void store_or_solve(const __m512d* r, unsigned good, const double* A, double* R, RotationCall one) {
    avx512_lane::store8(r, R);
    avx512_lane::solve_again<8>(good, [&](int l) { one(A + 9 * l, R + 9 * l); });
}

/// The single call on `count` consecutive matrices.
void single_calls(const double* A, double* R, std::size_t count, RotationCall one) {
    for (std::size_t l = 0; l < count; ++l) one(A + 9 * l, R + 9 * l);
}

/// One block of eight in one chain.
void solve_eight(const double* A, double* R, RotationCall one) {
    avx512_lane::Z<1> B[9], r[9];
    __m512d b[9];
    if (!load_and_scale(A, b)) {
        single_calls(A, R, 8, one);
        return;
    }
    for (int k = 0; k < 9; ++k) B[k].v[0] = b[k];
    const avx512_lane::ZM<1> trusted = avx512_lane::quaternion_rotation<avx512_lane::Z<1>, avx512_lane::ZM<1>>(B, r);
    __m512d out[9];
    for (int k = 0; k < 9; ++k) out[k] = r[k].v[0];
    store_or_solve(out, trusted.m[0], A, R, one);
}

/// kChains consecutive blocks of eight as independent chains.
void solve_chains(const double* A, double* R, RotationCall one) {
    Lanes B[9], r[9];
    for (int c = 0; c < kChains; ++c) {
        __m512d b[9];
        if (!load_and_scale(A + 72 * c, b)) {
            for (int d = 0; d < kChains; ++d) solve_eight(A + 72 * d, R + 72 * d, one);
            return;
        }
        for (int k = 0; k < 9; ++k) B[k].v[c] = b[k];
    }
    const Mask trusted = avx512_lane::quaternion_rotation<Lanes, Mask>(B, r);
    for (int c = 0; c < kChains; ++c) {
        __m512d out[9];
        for (int k = 0; k < 9; ++k) out[k] = r[k].v[c];
        store_or_solve(out, trusted.m[c], A + 72 * c, R + 72 * c, one);
    }
}

}  // namespace

void rotation_range_avx512(const double* A, double* R, std::size_t n, RotationCall one) noexcept {
    avx512_lane::run_range<8 * kChains, 8>(
        n, [&](std::size_t i) { solve_chains(A + 9 * i, R + 9 * i, one); },
        [&](std::size_t i) { solve_eight(A + 9 * i, R + 9 * i, one); },
        [&](std::size_t i, std::size_t count) { single_calls(A + 9 * i, R + 9 * i, count, one); });
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
