// The pass of sums.hpp in AVX512 registers; only run on a processor that
// has them. The bits are those of the portable build.
#include "common/arithmetic_guard.hpp"

#include "trajectory/sums.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if MAXTRACE_SIMD_X86

#define MAXTRACE_REGION_AVX512
#include "simd/region_begin.hpp"

namespace maxtrace {
namespace detail {
namespace trajectory_sums {
namespace avx512_build {
#define MAXTRACE_TRAJECTORY_WIDTH 8
#include "trajectory/sums-inl.hpp"
#undef MAXTRACE_TRAJECTORY_WIDTH
}  // namespace avx512_build

void frame_sums_avx512(const double* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept {
    avx512_build::frame_sums_here(P, origin, q, n, out);
}
void frame_sums_avx512(const float* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept {
    avx512_build::frame_sums_here(P, origin, q, n, out);
}

void block_sums_avx512(const double* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept {
    avx512_build::block_sums_here(P, origins, count, q, n, out, workspace);
}
void block_sums_avx512(const float* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept {
    avx512_build::block_sums_here(P, origins, count, q, n, out, workspace);
}

}  // namespace trajectory_sums
}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86
