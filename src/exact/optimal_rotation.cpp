// The exact route: the rotation maximising trace(R A) to machine precision at
// every scale, one matrix (optimal_rotation) or many (the range, for the
// batches), and the choice between the portable and the vector batch.
//
// 1. Non-finite entries give all quiet NaN, A = 0 the identity.
// 2. B = 2^k A with its largest |entry| in [1, 2): exact (a power of two
//    changes no rounding unless an entry falls below the normal range, where
//    it is below eps |A| anyway), and the maximiser does not change under
//    positive scaling.
// 3. The quaternion route (exact/quaternion_steps-inl.hpp, in the scalar lane) on
//    B; for a graded B (exact/graded_test-inl.hpp: s2 small against s1, and
//    not once the rows and columns are equilibrated), the graded route
//    (graded_route.cpp) instead; where the quaternion route's gap test
//    fails, the Jacobi finisher (jacobi_finisher.cpp) on the same B.
//
// The range runs step 3 on eight matrices a register in AVX-512
// (simd/rotation_range_avx512.cpp) or four in AVX2 (simd/rotation_range_avx2.cpp), the widest the
// processor has, through the same kernel as the single call, and gives every
// lane the single call's bits.
#include "common/arithmetic_guard.hpp"

#include "exact/optimal_rotation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/fp_environment.hpp"
#include "common/largest_magnitude.hpp"
#include "common/power_of_two_scaling.hpp"
#include "simd/rotation_range_avx2.hpp"
#include "simd/rotation_range_avx512.hpp"
#include "exact/graded_route.hpp"
#include "exact/jacobi_finisher.hpp"
#include "simd/lanes_scalar.hpp"
#include "maxtrace/maxtrace.hpp"

namespace maxtrace {
namespace detail {

#define MAXTRACE_LANE_NAMESPACE scalar_lane
#include "exact/quaternion_steps-inl.hpp"
#undef MAXTRACE_LANE_NAMESPACE

namespace {

/// optimal_rotation_scaled(), and in *thin (where given) whether s2 of B is
/// small against s1 and B did not take the graded route.
bool rotation_of_scaled(const double* B, double* R, bool* thin) noexcept {
    bool small_second = false;
    if (scalar_lane::quaternion_rotation<double, bool>(B, R, &small_second)) {
        if (thin != nullptr) *thin = small_second;
        return false;
    }
    double q[4];
    const bool graded = graded_input(B);
    if (graded) {
        graded_quaternion(B, q);
    } else {
        jacobi_quaternion(B, q);
    }
    scalar_lane::rotation_from_quaternion(q[0], q[1], q[2], q[3], R);
    if (thin != nullptr) *thin = small_second && !graded;
    return graded;
}

/// optimal_rotation_one(), and rotation_of_scaled()'s *thin (false for
/// non-finite and zero A).
void rotation_of(const double* A, double* R, bool* thin) noexcept {
    if (thin != nullptr) *thin = false;
    const double m = largest_magnitude_of_nine(A);
    if (std::isnan(m)) {  // an entry NaN or infinite
        std::fill(R, R + 9, std::numeric_limits<double>::quiet_NaN());
        return;
    }
    if (m == 0.0) {
        static constexpr double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 9, R);
        return;
    }
    double B[9];
    scale_by_power_of_two(A, 9, exponent_into_binade(m, 0), B);
    (void)rotation_of_scaled(B, R, thin);
}

}  // namespace

void optimal_rotation_one(const double* A, double* R) noexcept { rotation_of(A, R, nullptr); }

bool optimal_rotation_one_thin(const double* A, double* R) noexcept {
    bool thin;
    rotation_of(A, R, &thin);
    return thin;
}

bool optimal_rotation_scaled(const double* B, double* R) noexcept { return rotation_of_scaled(B, R, nullptr); }

namespace {

void solve_range_portable(const double* A, double* R, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) optimal_rotation_one(A + 9 * i, R + 9 * i);
}

/// Whether the processor runs the lanes of the path.
bool processor_has(RangePath path) {
#if MAXTRACE_EXACT_AVX2
    __builtin_cpu_init();
    if (path == RangePath::avx2) return __builtin_cpu_supports("avx2") != 0;
    if (path == RangePath::avx512)
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0;
#endif
    return path == RangePath::portable;
}

/// The widest path at most `path` that the processor runs.
RangePath runnable(RangePath path) {
    if (path == RangePath::avx512 && !processor_has(RangePath::avx512)) path = RangePath::avx2;
    if (path == RangePath::avx2 && !processor_has(RangePath::avx2)) path = RangePath::portable;
    return path;
}

/// RangePath::simd's choice, once per process.
RangePath default_path() {
    static const RangePath path = [] {
        const char* setting = std::getenv("MAXTRACE_SIMD");
        RangePath wanted = RangePath::avx512;
        if (setting != nullptr) {
            if (std::strcmp(setting, "off") == 0) wanted = RangePath::portable;
            if (std::strcmp(setting, "avx2") == 0) wanted = RangePath::avx2;
        }
        return runnable(wanted);
    }();
    return path;
}

}  // namespace

RangePath optimal_rotation_path(RangePath requested) noexcept {
    return requested == RangePath::simd ? default_path() : runnable(requested);
}

bool optimal_rotation_simd_available() noexcept { return default_path() != RangePath::portable; }

void optimal_rotation_range_on(const double* A, double* R, std::size_t n, RangePath path) noexcept {
    const DefaultArithmetic default_arithmetic;
    switch (optimal_rotation_path(path)) {
#if MAXTRACE_EXACT_AVX2
        case RangePath::avx512:
            optimal_rotation_range_avx512(A, R, n);
            return;
        case RangePath::avx2:
            optimal_rotation_range_avx2(A, R, n);
            return;
#endif
        default:
            solve_range_portable(A, R, n);
    }
}

void optimal_rotation_range(const double* A, double* R, std::size_t n) noexcept {
    optimal_rotation_range_on(A, R, n, RangePath::simd);
}

}  // namespace detail

Mat3 optimal_rotation(const Mat3& A) {
    const detail::DefaultArithmetic default_arithmetic;
    Mat3 R;
    detail::optimal_rotation_one(A.data(), R.data());
    return R;
}

}  // namespace maxtrace
