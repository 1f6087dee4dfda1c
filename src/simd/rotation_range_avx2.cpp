// The exact route's batch in AVX2 registers: four consecutive matrices are
// loaded and transposed into lanes (entry k of four matrices in one
// register), scaled into [1, 2) by the single call's power of two, solved by
// the quaternion kernel instantiated for the AVX2 lanes, and transposed back
// into place. Eight at a time run as two interleaved chains of four. Every
// lane gets the single call's bits; a lane that needs the Jacobi finisher,
// and a block with a matrix outside the vector path's scaling range, is
// solved by the single call itself.
#include "common/arithmetic_guard.hpp"

#include "simd/rotation_range_avx2.hpp"

#if MAXTRACE_EXACT_AVX2

#include <type_traits>

#include "exact/optimal_rotation.hpp"

#include "simd/avx2_region_begin.hpp"

#include "simd/lane_blocks_avx2.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx2_lane
#include "exact/quaternion_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

using avx2_lane::D4;
using avx2_lane::M4;

/// Four consecutive matrices (lanes 0..3 are A, A + 9, A + 18, A + 27)
/// loaded into lanes and scaled into B. False when a lane is outside the
/// vector path's scaling range: those blocks are left to the single call.
bool gather_and_scale(const double* A, D4* B) {
    D4 a[9];
    avx2_lane::load4(A, a);
    __m256i b;
    return avx2_lane::scale_lanes(a, B, b);
}

/// Writes the lanes of r that `good` marks (bit l: lane l) to R + 9 l and
/// solves the others by the single call.
void scatter_or_solve(const D4* r, int good, const double* A, double* R) {
    if (good == 0xF) {
        avx2_lane::store4(r, R);
        return;
    }
    alignas(32) double lanes[9][4];
    for (int k = 0; k < 9; ++k) _mm256_store_pd(lanes[k], r[k].v);
    for (int l = 0; l < 4; ++l) {
        if (good & (1 << l)) {
            for (int k = 0; k < 9; ++k) R[9 * l + k] = lanes[k][l];
        } else {
            optimal_rotation_one(A + 9 * l, R + 9 * l);
        }
    }
}

void solve_four_avx2(const double* A, double* R) {
    D4 B[9];
    if (!gather_and_scale(A, B)) {
        for (int l = 0; l < 4; ++l) optimal_rotation_one(A + 9 * l, R + 9 * l);
        return;
    }
    D4 r[9];
    const M4 trusted = avx2_lane::quaternion_rotation<D4, M4>(B, r);
    scatter_or_solve(r, _mm256_movemask_pd(trusted.m), A, R);
}

/// Eight consecutive matrices as two interleaved chains of four.
void solve_eight_avx2(const double* A, double* R) {
    D4 lo[9], hi[9];
    if (!gather_and_scale(A, lo) || !gather_and_scale(A + 36, hi)) {
        solve_four_avx2(A, R);
        solve_four_avx2(A + 36, R + 36);
        return;
    }
    avx2_lane::D8 B[9], r[9];
    for (int k = 0; k < 9; ++k) B[k] = {lo[k], hi[k]};
    const avx2_lane::M8 trusted = avx2_lane::quaternion_rotation<avx2_lane::D8, avx2_lane::M8>(B, r);
    for (int k = 0; k < 9; ++k) {
        lo[k] = r[k].lo;
        hi[k] = r[k].hi;
    }
    scatter_or_solve(lo, _mm256_movemask_pd(trusted.lo.m), A, R);
    scatter_or_solve(hi, _mm256_movemask_pd(trusted.hi.m), A + 36, R + 36);
}

}  // namespace

void optimal_rotation_range_avx2(const double* A, double* R, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) solve_eight_avx2(A + 9 * i, R + 9 * i);
    for (; i + 4 <= n; i += 4) solve_four_avx2(A + 9 * i, R + 9 * i);
    for (; i < n; ++i) optimal_rotation_one(A + 9 * i, R + 9 * i);
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/avx2_region_end.hpp"

#endif  // MAXTRACE_EXACT_AVX2
