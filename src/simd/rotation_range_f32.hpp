// Internal: the single-precision exact route's batch in float vector lanes
// (simd/rotation_range_f32_avx512.cpp, simd/rotation_range_f32_avx2.cpp), for the dispatch in
// optimal_rotation_f32.cpp.
#ifndef MAXTRACE_SIMD_ROTATION_RANGE_F32_HPP
#define MAXTRACE_SIMD_ROTATION_RANGE_F32_HPP

#include <cstddef>

#include "simd/rotation_range_avx2.hpp"

// Compiled wherever the double route's vector lanes are; whether they run is
// decided at run time, by the same choice.
#define MAXTRACE_EXACT_F32_SIMD MAXTRACE_EXACT_AVX2

namespace maxtrace {
namespace detail {

#if MAXTRACE_EXACT_F32_SIMD
/// R + 9*i := optimal_rotation(A + 9*i) on floats for i in [0, n), sixteen
/// matrices a register; each bit for bit the single call. Only on a
/// processor with AVX-512 F and DQ. A and R must not overlap.
void optimal_rotation_range_avx512_f32(const float* A, float* R, std::size_t n) noexcept;

/// The same, eight matrices a register; only on a processor with AVX2.
void optimal_rotation_range_avx2_f32(const float* A, float* R, std::size_t n) noexcept;
#endif

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_ROTATION_RANGE_F32_HPP
