// Internal to the target layer: the vector targets' one-thread ranges, the
// entries of target.cpp's table (target.hpp says what each does). Each lane
// gives the bits of the single call it is handed; only on a processor with
// the target's instructions.
#ifndef MAXTRACE_SIMD_RANGES_HPP
#define MAXTRACE_SIMD_RANGES_HPP

#include <cstddef>

#include "simd/target.hpp"

namespace maxtrace {
namespace detail {

#if MAXTRACE_SIMD_X86
// The rotation, four or eight matrices a block (rotation_range_avx2.cpp)
// and eight a register, several registers at a time (rotation_range_avx512.cpp).
void rotation_range_avx2(const double* A, double* R, std::size_t n, RotationCall one) noexcept;
void rotation_range_avx512(const double* A, double* R, std::size_t n, RotationCall one) noexcept;

// The rotation on floats, eight (rotation_range_f32_avx2.cpp) or sixteen
// (rotation_range_f32_avx512.cpp) matrices a register.
void rotation_range_f32_avx2(const float* A, float* R, std::size_t n, RotationCallF32 one,
                             RotationCallF32 wide) noexcept;
void rotation_range_f32_avx512(const float* A, float* R, std::size_t n, RotationCallF32 one,
                               RotationCallF32 wide) noexcept;

// The derivative fused with the rotation (derivative_range_avx2.cpp,
// derivative_range_avx512.cpp).
void derivative_range_avx2(const double* A, const double* X, DerivativeMode mode, double* R, double* Out,
                           std::size_t n, DerivativeCalls single) noexcept;
void derivative_range_avx512(const double* A, const double* X, DerivativeMode mode, double* R, double* Out,
                             std::size_t n, DerivativeCalls single) noexcept;

// The single call's derivative steps with a matrix column in a register
// (derivative_single_avx2.cpp).
bool derivative_steps_avx2(const double* B, const double* R, int exponent, const double* X, DerivativeMode mode,
                           double* out) noexcept;

// The Hessian-vector product fused with the rotation (hessian_range_avx2.cpp,
// hessian_range_avx512.cpp), and the single call's steps in registers
// (derivative_single_avx2.cpp).
void hessian_range_avx2(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                        HessianCalls one) noexcept;
void hessian_range_avx512(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                          HessianCalls one) noexcept;
bool hessian_steps_avx2(const double* B, const double* R, const double* G, const double* D, double* H) noexcept;
#endif

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_RANGES_HPP
