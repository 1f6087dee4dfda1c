// The choice of target, once per process, and the table of every target's
// entry points (target.hpp). This is the one file that asks the processor
// what it runs and reads MAXTRACE_SIMD.
#include "common/arithmetic_guard.hpp"

#include "simd/target.hpp"

#include <cstdlib>
#include <cstring>

#include "align/passes.hpp"
#include "simd/ranges.hpp"
#include "simd/strided_moves.hpp"
#include "trajectory/sums.hpp"

namespace maxtrace {
namespace detail {
namespace {

// The portable target: every matrix goes to the single call, which is the
// portable code.
void rotation_range_portable(const double* A, double* R, std::size_t n, RotationCall one) noexcept {
    for (std::size_t i = 0; i < n; ++i) one(A + 9 * i, R + 9 * i);
}

void rotation_range_f32_portable(const float* A, float* R, std::size_t n, RotationCallF32 one,
                                 RotationCallF32) noexcept {
    for (std::size_t i = 0; i < n; ++i) one(A + 9 * i, R + 9 * i);
}

void derivative_range_portable(const double* A, const double* X, DerivativeMode mode, double* R, double* Out,
                               std::size_t n, DerivativeCalls single) noexcept {
    single(A, X, mode, R, Out, n);
}

void hessian_range_portable(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                            HessianCalls single) noexcept {
    single(A, gR, dA, H, n);
}

constexpr TargetEntries portable_entries = {
    Target::portable,
    rotation_range_portable,
    rotation_range_f32_portable,
    derivative_range_portable,
    nullptr,
    hessian_range_portable,
    nullptr,
    align_passes::largest_magnitude_portable,
    align_passes::centroids_and_correlation_portable,
    align_passes::residual_sum_portable,
    align_passes::correlation_about_means_portable,
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {trajectory_sums::frame_sums_portable, trajectory_sums::block_sums_portable},
    {trajectory_sums::frame_sums_portable, trajectory_sums::block_sums_portable},
};

#if MAXTRACE_SIMD_X86
// The AVX-512 target keeps the AVX2 derivative steps, alignment passes and
// strided moves: their work is a 3x3 matrix, four points or four matrices at
// a time, which eight lanes would not fill.
constexpr TargetEntries avx2_entries = {
    Target::avx2,
    rotation_range_avx2,
    rotation_range_f32_avx2,
    derivative_range_avx2,
    derivative_steps_avx2,
    hessian_range_avx2,
    hessian_steps_avx2,
    align_passes::largest_magnitude_avx2,
    align_passes::centroids_and_correlation_avx2,
    align_passes::residual_sum_avx2,
    align_passes::correlation_about_means_avx2,
    {gather_c_order_avx2, scatter_c_order_avx2, gather_entries_avx2, scatter_entries_avx2},
    {gather_c_order_avx2, scatter_c_order_avx2, gather_entries_avx2, scatter_entries_avx2},
    {trajectory_sums::frame_sums_avx2, trajectory_sums::block_sums_avx2},
    {trajectory_sums::frame_sums_avx2, trajectory_sums::block_sums_avx2},
};

constexpr TargetEntries avx512_entries = {
    Target::avx512,
    rotation_range_avx512,
    rotation_range_f32_avx512,
    derivative_range_avx512,
    derivative_steps_avx2,
    hessian_range_avx512,
    hessian_steps_avx2,
    align_passes::largest_magnitude_avx2,
    align_passes::centroids_and_correlation_avx2,
    align_passes::residual_sum_avx2,
    align_passes::correlation_about_means_avx2,
    {gather_c_order_avx2, scatter_c_order_avx2, gather_entries_avx2, scatter_entries_avx2},
    {gather_c_order_avx2, scatter_c_order_avx2, gather_entries_avx2, scatter_entries_avx2},
    {trajectory_sums::frame_sums_avx512, trajectory_sums::block_sums_avx512},
    {trajectory_sums::frame_sums_avx512, trajectory_sums::block_sums_avx512},
};
#endif

/// Whether the processor runs the target's instructions, asked once per
/// process: the table is looked up on every call of a kernel, some of which
/// (a trajectory's frame of a few atoms) take less than a microsecond.
bool processor_has(Target target) {
#if MAXTRACE_SIMD_X86
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    static const bool avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0 &&
                                                          __builtin_cpu_supports("avx512dq") != 0);
    if (target == Target::avx2) return avx2;
    if (target == Target::avx512) return avx512;
#endif
    return target == Target::portable;
}

/// The widest target at most `target` that the processor runs.
Target runnable(Target target) {
    if (target == Target::avx512 && !processor_has(Target::avx512)) target = Target::avx2;
    if (target == Target::avx2 && !processor_has(Target::avx2)) target = Target::portable;
    return target;
}

/// Target::automatic's choice, once per process.
Target process_target() {
    static const Target target = [] {
        const char* setting = std::getenv("MAXTRACE_SIMD");
        Target wanted = Target::avx512;
        if (setting != nullptr) {
            if (std::strcmp(setting, "off") == 0) wanted = Target::portable;
            if (std::strcmp(setting, "avx2") == 0) wanted = Target::avx2;
        }
        return runnable(wanted);
    }();
    return target;
}

}  // namespace

Target runnable_target(Target requested) noexcept {
    return requested == Target::automatic ? process_target() : runnable(requested);
}

bool vector_target_in_use() noexcept { return process_target() != Target::portable; }

const TargetEntries& target_entries(Target requested) noexcept {
    switch (runnable_target(requested)) {
#if MAXTRACE_SIMD_X86
        case Target::avx512:
            return avx512_entries;
        case Target::avx2:
            return avx2_entries;
#endif
        default:
            return portable_entries;
    }
}

}  // namespace detail
}  // namespace maxtrace
