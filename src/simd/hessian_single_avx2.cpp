// The single call's second derivative compiled for AVX2: the kernel of
// hessian_steps-inl.hpp for one double, in a lane namespace of this file
// alone, so that the compiler may pair its independent scalar operations in
// vector registers. Every entry is the same separately rounded operation in
// the same order (no contraction), so the results are the portable single
// call's bits.
#include "common/arithmetic_guard.hpp"

#include "exact/hessian.hpp"

#if MAXTRACE_EXACT_AVX2

#include "simd/avx2_region_begin.hpp"

namespace maxtrace {
namespace detail {
namespace {

namespace hessian_avx2_lane {
template <class V>
inline V splat(double c) {
    return c;
}
inline bool mask_and(bool a, bool b) { return a && b; }
}  // namespace hessian_avx2_lane

#define MAXTRACE_LANE_NAMESPACE hessian_avx2_lane
#include "exact/derivative_steps-inl.hpp"
#include "exact/hessian_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

}  // namespace

void hessian_product_avx2(const double* P, const double* inverse, const double* R, const double* G, const double* D,
                          double* H) noexcept {
    hessian_avx2_lane::TangentInverse<double> f;
    f.a00 = inverse[0];
    f.a11 = inverse[1];
    f.a22 = inverse[2];
    f.a10 = inverse[3];
    f.a20 = inverse[4];
    f.a21 = inverse[5];
    f.inv_det = inverse[6];
    const auto solve = [&f](const double* x, double* y) { hessian_avx2_lane::solve_tangent(f, x, y); };
    hessian_avx2_lane::hessian_product(P, R, G, D, solve, hessian_avx2_lane::Unrestricted{}, H);
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/avx2_region_end.hpp"

#endif  // MAXTRACE_EXACT_AVX2
