// Internal: the exact route's batch in AVX2 lanes (simd/rotation_range_avx2.cpp), for the
// dispatch in optimal_rotation.cpp.
#ifndef MAXTRACE_SIMD_ROTATION_RANGE_AVX2_HPP
#define MAXTRACE_SIMD_ROTATION_RANGE_AVX2_HPP

#include <cstddef>

// The AVX2 lanes are compiled on x86-64 with GCC or Clang, whatever the
// target flags (the code carries its own target attribute); whether they run
// is decided at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MAXTRACE_EXACT_AVX2 1
#else
#define MAXTRACE_EXACT_AVX2 0
#endif

namespace maxtrace {
namespace detail {

#if MAXTRACE_EXACT_AVX2
/// R + 9*i := optimal_rotation(A + 9*i) for i in [0, n), four or eight
/// matrices at a time; each bit for bit the single call. Only on a processor
/// with AVX2. A and R must not overlap.
void optimal_rotation_range_avx2(const double* A, double* R, std::size_t n) noexcept;
#endif

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_ROTATION_RANGE_AVX2_HPP
