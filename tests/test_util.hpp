// Helpers shared by the tests: matrices written by rows, tolerance checks that
// print both matrices, and independent reference quantities from Eigen.
#ifndef MAXTRACE_TESTS_TEST_UTIL_HPP
#define MAXTRACE_TESTS_TEST_UTIL_HPP

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "maxtrace/maxtrace.hpp"

namespace maxtrace_test {

using maxtrace::Mat3;
using maxtrace::Vec3;

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

/// A 3x3 matrix written row by row, stored column-major.
inline Mat3 rows(double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32,
                 double a33) {
    return {a11, a21, a31, a12, a22, a32, a13, a23, a33};
}

inline double at(const Mat3& M, int i, int j) { return M[(i - 1) + 3 * (j - 1)]; }

inline Mat3 identity() { return rows(1, 0, 0, 0, 1, 0, 0, 0, 1); }

inline Mat3 scaled(const Mat3& A, double c) {
    Mat3 B;
    for (int k = 0; k < 9; ++k) B[k] = c * A[k];
    return B;
}

inline Eigen::Matrix3d to_eigen(const Mat3& A) { return Eigen::Map<const Eigen::Matrix3d>(A.data()); }

inline std::string show(const Mat3& M) {
    std::ostringstream out;
    out.precision(17);
    for (int i = 1; i <= 3; ++i) out << "  [" << at(M, i, 1) << ", " << at(M, i, 2) << ", " << at(M, i, 3) << "]\n";
    return out.str();
}

/// Every entry within tol of the expected one (absolute); prints both matrices
/// and their difference on failure.
inline ::testing::AssertionResult matrices_near(const Mat3& actual, const Mat3& expected, double tol) {
    double worst = 0.0;
    for (int k = 0; k < 9; ++k) {
        const double d = std::fabs(actual[k] - expected[k]);
        if (!(d <= tol)) worst = std::isnan(d) ? d : std::fmax(worst, d);
    }
    if (worst == 0.0) return ::testing::AssertionSuccess();
    Mat3 diff;
    for (int k = 0; k < 9; ++k) diff[k] = actual[k] - expected[k];
    return ::testing::AssertionFailure() << "largest difference " << worst << " > " << tol << "\nactual:\n"
                                         << show(actual) << "expected:\n"
                                         << show(expected) << "difference:\n"
                                         << show(diff);
}

inline bool bit_equal(const Mat3& a, const Mat3& b) { return std::memcmp(a.data(), b.data(), sizeof(Mat3)) == 0; }

/// max |R^T R - I|, computed with Eigen.
inline double orthogonality_error(const Mat3& R) {
    const Eigen::Matrix3d r = to_eigen(R);
    return (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
}

inline double determinant(const Mat3& R) { return to_eigen(R).determinant(); }

/// trace(R A).
inline double trace_of_product(const Mat3& R, const Mat3& A) { return (to_eigen(R) * to_eigen(A)).trace(); }

/// The largest trace(R A) over rotations: s1 + s2 + sign(det A) s3, from
/// Eigen's Jacobi SVD.
inline double trace_optimum(const Mat3& A) {
    const Eigen::Matrix3d a = to_eigen(A);
    const Eigen::Vector3d s = Eigen::JacobiSVD<Eigen::Matrix3d>(a).singularValues();
    const double sign = a.determinant() < 0.0 ? -1.0 : 1.0;
    return s(0) + s(1) + sign * s(2);
}

/// The seed of the random properties: MAXTRACE_SEED if set, else a fixed one.
inline std::uint64_t test_seed() {
    static const std::uint64_t seed = [] {
        const char* env = std::getenv("MAXTRACE_SEED");
        const std::uint64_t s = env ? std::strtoull(env, nullptr, 10) : 20261222u;
        std::printf("random properties use MAXTRACE_SEED=%llu\n", static_cast<unsigned long long>(s));
        return s;
    }();
    return seed;
}

inline Mat3 random_matrix(std::mt19937_64& rng, double half_width) {
    std::uniform_real_distribution<double> u(-half_width, half_width);
    Mat3 A;
    for (double& a : A) a = u(rng);
    return A;
}

/// Random symmetric matrix with entries uniform in [-half_width, half_width].
inline Mat3 random_symmetric(std::mt19937_64& rng, double half_width) {
    Mat3 A = random_matrix(rng, half_width);
    A[3] = A[1];
    A[6] = A[2];
    A[7] = A[5];
    return A;
}

/// Eigen's eigenvalues of a symmetric matrix, ascending.
inline Eigen::Vector3d reference_eigenvalues(const Mat3& A) {
    return Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(to_eigen(A)).eigenvalues();
}

/// Whether the three eigenvalues are at least gap apart.
inline bool well_separated(const Eigen::Vector3d& ev, double gap) {
    return ev(2) - ev(1) >= gap && ev(1) - ev(0) >= gap;
}

}  // namespace maxtrace_test

#endif  // MAXTRACE_TESTS_TEST_UTIL_HPP
