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
// The range runs step 3 on the target the processor runs (simd/target.hpp):
// eight matrices a register in AVX-512 (simd/rotation_range_avx512.cpp) or
// four in AVX2 (simd/rotation_range_avx2.cpp), through the same steps as the
// single call, and hands every matrix its lanes do not take to
// optimal_rotation_one(): every lane gets the single call's bits.
#include "common/arithmetic_guard.hpp"

#include "exact/optimal_rotation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "common/fp_environment.hpp"
#include "common/largest_magnitude.hpp"
#include "common/power_of_two_scaling.hpp"
#include "exact/graded_route.hpp"
#include "exact/jacobi_finisher.hpp"
#include "maxtrace/maxtrace.hpp"
#include "simd/lanes_scalar.hpp"
#include "simd/target.hpp"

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

void optimal_rotation_range_on(const double* A, double* R, std::size_t n, Target target) noexcept {
    const DefaultArithmetic default_arithmetic;
    target_entries(target).rotation_range(A, R, n, optimal_rotation_one);
}

void optimal_rotation_range(const double* A, double* R, std::size_t n) noexcept {
    optimal_rotation_range_on(A, R, n, Target::automatic);
}

}  // namespace detail

Mat3 optimal_rotation(const Mat3& A) {
    const detail::DefaultArithmetic default_arithmetic;
    Mat3 R;
    detail::optimal_rotation_one(A.data(), R.data());
    return R;
}

}  // namespace maxtrace
