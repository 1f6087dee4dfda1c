// The pass of sums.hpp for the base target (SSE2 on x86-64), with the bits
// of the AVX2 and AVX-512 builds, and the pass of the target asked for,
// through the target table (simd/target.hpp).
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
// The width must be defined before the include, which builds the shared code here with two doubles
// to a vector. The enclosing namespace keeps this build's functions distinct from those of the
// wider builds of the same source.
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

// Turns the automatic choice into a concrete target. The series and the matrix ask once, before
// their threads start, and hand the result to every pass.
Target best_path() noexcept { return runnable_target(Target::automatic); }

// The workspace is the caller's to size and align: a full block of 64 frames takes 64 * 1728 =
// 110592 bytes, to which rmsd_series adds 64 so that it can round the start up.
void block_sums(Target path, const double* const* P, const double* origins, std::size_t count, const Partner& q,
                std::size_t n, Sums* out, void* workspace) noexcept {
    target_entries(path).trajectory.block(P, origins, count, q, n, out, workspace);
}
// Single-precision frames have their own table entry, so rmsd_series can pass contiguous ones
// without widening them first.
void block_sums(Target path, const float* const* P, const double* origins, std::size_t count, const Partner& q,
                std::size_t n, Sums* out, void* workspace) noexcept {
    target_entries(path).trajectory_f32.block(P, origins, count, q, n, out, workspace);
}

// The origin may point into P: the series passes P for both, which makes the first fitted atom the
// origin, while the matrix passes zeros for clouds already centred.
void frame_sums(Target path, const double* P, const double origin[3], const Partner& q, std::size_t n,
                Sums& out) noexcept {
    target_entries(path).trajectory.frame(P, origin, q, n, out);
}
void frame_sums(Target path, const float* P, const double origin[3], const Partner& q, std::size_t n,
                Sums& out) noexcept {
    target_entries(path).trajectory_f32.frame(P, origin, q, n, out);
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
