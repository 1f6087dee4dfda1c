// The exact route's batch in AVX2 registers: four consecutive matrices are
// loaded and transposed into lanes (entry k of four matrices in one
// register), scaled into [1, 2) by the single call's power of two, solved by
// the quaternion kernel instantiated for the AVX2 lanes, and transposed back
// into place. Eight at a time run as two interleaved chains of four. Every
// lane gets the single call's bits: a lane that needs the Jacobi finisher, a
// block with a matrix outside the lanes' scaling range and the last few
// matrices are solved by the single call handed over (the policy of
// simd/blocks-inl.hpp).
#include "common/arithmetic_guard.hpp"

#include "simd/ranges.hpp"

#if MAXTRACE_SIMD_X86

#include <type_traits>

#define MAXTRACE_REGION_AVX2
#include "simd/region_begin.hpp"

#include "simd/lane_blocks_avx2.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE avx2_lane
#include "exact/quaternion_steps-inl.hpp"
#include "simd/blocks-inl.hpp"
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

/// Writes the lanes of r to R + 9 l and solves again, by the single call,
/// those `good` does not mark (bit l: lane l).
void scatter_or_solve(const D4* r, int good, const double* A, double* R, RotationCall one) {
    avx2_lane::store4(r, R);
    avx2_lane::solve_again<4>(static_cast<unsigned>(good), [&](int l) { one(A + 9 * l, R + 9 * l); });
}

/// The single call on `count` consecutive matrices.
void single_calls(const double* A, double* R, std::size_t count, RotationCall one) {
    for (std::size_t l = 0; l < count; ++l) one(A + 9 * l, R + 9 * l);
}

void solve_four_avx2(const double* A, double* R, RotationCall one) {
    D4 B[9];
    if (!gather_and_scale(A, B)) {
        single_calls(A, R, 4, one);
        return;
    }
    D4 r[9];
    const M4 trusted = avx2_lane::quaternion_rotation<D4, M4>(B, r);
    scatter_or_solve(r, _mm256_movemask_pd(trusted.m), A, R, one);
}

/// Eight consecutive matrices as two interleaved chains of four.
void solve_eight_avx2(const double* A, double* R, RotationCall one) {
    D4 lo[9], hi[9];
    if (!gather_and_scale(A, lo) || !gather_and_scale(A + 36, hi)) {
        solve_four_avx2(A, R, one);
        solve_four_avx2(A + 36, R + 36, one);
        return;
    }
    avx2_lane::D8 B[9], r[9];
    for (int k = 0; k < 9; ++k) B[k] = {lo[k], hi[k]};
    const avx2_lane::M8 trusted = avx2_lane::quaternion_rotation<avx2_lane::D8, avx2_lane::M8>(B, r);
    for (int k = 0; k < 9; ++k) {
        lo[k] = r[k].lo;
        hi[k] = r[k].hi;
    }
    scatter_or_solve(lo, _mm256_movemask_pd(trusted.lo.m), A, R, one);
    scatter_or_solve(hi, _mm256_movemask_pd(trusted.hi.m), A + 36, R + 36, one);
}

}  // namespace

void rotation_range_avx2(const double* A, double* R, std::size_t n, RotationCall one) noexcept {
    avx2_lane::run_range<8, 4>(
        n, [&](std::size_t i) { solve_eight_avx2(A + 9 * i, R + 9 * i, one); },
        [&](std::size_t i) { solve_four_avx2(A + 9 * i, R + 9 * i, one); },
        [&](std::size_t i, std::size_t count) { single_calls(A + 9 * i, R + 9 * i, count, one); });
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
