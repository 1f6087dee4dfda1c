// Internal interface of the exact route in single precision, for the batch
// front ends. Each result is bit for bit optimal_rotation(Mat3f) of its input.
#ifndef MAXTRACE_EXACT_OPTIMAL_ROTATION_F32_HPP
#define MAXTRACE_EXACT_OPTIMAL_ROTATION_F32_HPP

#include <cstddef>

#include "exact/float_gap_floor.hpp"
#include "exact/optimal_rotation.hpp"


namespace maxtrace {
namespace detail {

/// R + 9*i := optimal_rotation(A + 9*i) on floats for i in [0, n). A and R
/// must not overlap. Never throws, allocates nothing; sets the default
/// floating-point environment for its duration.
/// @param[in]  A n matrices, 9*n floats, column-major
/// @param[out] R n rotations, 9*n floats
/// @param[in]  n number of matrices
void optimal_rotation_range_f32(const float* A, float* R, std::size_t n) noexcept;

/// The same on the given target (Target::automatic: the widest the
/// processor runs, or MAXTRACE_SIMD's choice); every target gives the same
/// bits.
void optimal_rotation_range_f32_on(const float* A, float* R, std::size_t n, Target target) noexcept;

/// optimal_rotation(Mat3f) on 9 floats, in the caller's floating-point
/// environment (the default one expected).
void optimal_rotation_one_f32(const float* A, float* R) noexcept;

/// The double route on A widened, rounded to float: the single call's result
/// for a matrix the float lanes do not trust.
void optimal_rotation_one_f32_wide(const float* A, float* R) noexcept;

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_EXACT_OPTIMAL_ROTATION_F32_HPP
