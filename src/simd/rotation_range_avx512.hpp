// Internal: the exact route's batch in AVX-512 lanes (simd/rotation_range_avx512.cpp), for
// the dispatch in optimal_rotation.cpp.
#ifndef MAXTRACE_SIMD_ROTATION_RANGE_AVX512_HPP
#define MAXTRACE_SIMD_ROTATION_RANGE_AVX512_HPP

#include <cstddef>

#include "simd/rotation_range_avx2.hpp"

// Compiled wherever the AVX2 lanes are (x86-64 with GCC or Clang; the code
// carries its own target attribute); whether they run is decided at run time.
#define MAXTRACE_EXACT_AVX512 MAXTRACE_EXACT_AVX2

namespace maxtrace {
namespace detail {

#if MAXTRACE_EXACT_AVX512
/// R + 9*i := optimal_rotation(A + 9*i) for i in [0, n), eight matrices a
/// register and several registers at a time; each bit for bit the single
/// call. Only on a processor with AVX-512 F and DQ. A and R must not overlap.
void optimal_rotation_range_avx512(const double* A, double* R, std::size_t n) noexcept;
#endif

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_ROTATION_RANGE_AVX512_HPP
