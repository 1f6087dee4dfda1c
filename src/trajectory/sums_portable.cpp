// The pass of sums.hpp for the base target (SSE2 on x86-64); the bits of
// the AVX2 and AVX-512 builds.
#include "common/arithmetic_guard.hpp"

#include "trajectory/sums.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/target.hpp"

namespace maxtrace {
namespace detail {
namespace trajectory_sums {
namespace portable {
#define MAXTRACE_TRAJECTORY_WIDTH 2
#include "trajectory/sums-inl.hpp"
#undef MAXTRACE_TRAJECTORY_WIDTH
}  // namespace portable

void frame_sums_portable(const double* P, const double origin[3], const Partner& q, std::size_t n,
                         Sums& out) noexcept {
    portable::frame_sums_here(P, origin, q, n, out);
}
void frame_sums_portable(const float* P, const double origin[3], const Partner& q, std::size_t n,
                         Sums& out) noexcept {
    portable::frame_sums_here(P, origin, q, n, out);
}

Target best_path() noexcept { return runnable_target(Target::automatic); }

template <class T>
void dispatch(Target path, const T* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept {
#if MAXTRACE_SIMD_X86
    if (path == Target::avx512) return frame_sums_avx512(P, origin, q, n, out);
    if (path == Target::avx2) return frame_sums_avx2(P, origin, q, n, out);
#endif
    (void)path;
    frame_sums_portable(P, origin, q, n, out);
}

template <class T>
void block_dispatch(Target path, const T* const* P, const double* origins, std::size_t count, const Partner& q,
                    std::size_t n, Sums* out, void* workspace) noexcept {
#if MAXTRACE_SIMD_X86
    if (path == Target::avx512) return block_sums_avx512(P, origins, count, q, n, out, workspace);
    if (path == Target::avx2) return block_sums_avx2(P, origins, count, q, n, out, workspace);
#endif
    (void)path;
    block_sums_portable(P, origins, count, q, n, out, workspace);
}

void block_sums(Target path, const double* const* P, const double* origins, std::size_t count, const Partner& q,
                std::size_t n, Sums* out, void* workspace) noexcept {
    block_dispatch(path, P, origins, count, q, n, out, workspace);
}
void block_sums(Target path, const float* const* P, const double* origins, std::size_t count, const Partner& q,
                std::size_t n, Sums* out, void* workspace) noexcept {
    block_dispatch(path, P, origins, count, q, n, out, workspace);
}

void frame_sums(Target path, const double* P, const double origin[3], const Partner& q, std::size_t n,
                Sums& out) noexcept {
    dispatch(path, P, origin, q, n, out);
}
void frame_sums(Target path, const float* P, const double origin[3], const Partner& q, std::size_t n,
                Sums& out) noexcept {
    dispatch(path, P, origin, q, n, out);
}

void block_sums_portable(const double* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept {
    portable::block_sums_here(P, origins, count, q, n, out, workspace);
}
void block_sums_portable(const float* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept {
    portable::block_sums_here(P, origins, count, q, n, out, workspace);
}

}  // namespace trajectory_sums
}  // namespace detail
}  // namespace maxtrace
