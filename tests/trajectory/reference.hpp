// An independent reference for the trajectory tests: Kabsch's solution in
// long double (centroids and H summed in long double, H = U S V^T by Eigen's
// Jacobi SVD, R = V diag(1, 1, sign det(V U^T)) U^T) and the rmsd from its
// residuals, about 1e-18 relative for the clouds of these tests.
#ifndef MAXTRACE_TESTS_TRAJECTORY_REFERENCE_HPP
#define MAXTRACE_TESTS_TRAJECTORY_REFERENCE_HPP

#include <Eigen/Dense>
#include <cmath>
#include <cstddef>
#include <vector>

namespace trajectory_reference {

using Mat = Eigen::Matrix<long double, 3, 3>;
using Vec = Eigen::Matrix<long double, 3, 1>;

struct Fit {
    Mat R;
    Vec t;
    long double rmsd;
    long double radius;  ///< sqrt((G_p + G_q) / 2W), the clouds' radius of gyration
};

/// The best fit of the n points P (rows) onto Q, with weights w (empty: equal).
inline Fit kabsch(const double* P, const double* Q, std::size_t n, const std::vector<double>& w = {}) {
    auto weight = [&](std::size_t k) { return w.empty() ? 1.0L : static_cast<long double>(w[k]); };
    long double W = 0;
    Vec p_bar = Vec::Zero(), q_bar = Vec::Zero();
    for (std::size_t k = 0; k < n; ++k) {
        W += weight(k);
        for (int i = 0; i < 3; ++i) {
            p_bar(i) += weight(k) * P[3 * k + i];
            q_bar(i) += weight(k) * Q[3 * k + i];
        }
    }
    p_bar /= W;
    q_bar /= W;
    Mat H = Mat::Zero();
    long double G = 0;
    for (std::size_t k = 0; k < n; ++k) {
        Vec p, q;
        for (int i = 0; i < 3; ++i) {
            p(i) = P[3 * k + i] - p_bar(i);
            q(i) = Q[3 * k + i] - q_bar(i);
        }
        H += weight(k) * p * q.transpose();
        G += weight(k) * (p.squaredNorm() + q.squaredNorm());
    }
    Eigen::JacobiSVD<Mat> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Mat D = Mat::Identity();
    D(2, 2) = (svd.matrixV() * svd.matrixU().transpose()).determinant() < 0 ? -1.0L : 1.0L;
    Fit fit;
    fit.R = svd.matrixV() * D * svd.matrixU().transpose();
    fit.t = q_bar - fit.R * p_bar;
    long double squares = 0;
    for (std::size_t k = 0; k < n; ++k) {
        Vec p, q;
        for (int i = 0; i < 3; ++i) {
            p(i) = P[3 * k + i] - p_bar(i);
            q(i) = Q[3 * k + i] - q_bar(i);
        }
        squares += weight(k) * (fit.R * p - q).squaredNorm();
    }
    fit.rmsd = std::sqrt(squares / W);
    fit.radius = std::sqrt(G / (2 * W));
    return fit;
}

/// Whether an rmsd is as accurate as the trajectory routines promise: within
/// 1e-12 relative or 1e-14 times the radius of gyration, whichever is larger.
inline bool rmsd_accurate(double rmsd, const Fit& exact) {
    const long double error = std::fabs(static_cast<long double>(rmsd) - exact.rmsd);
    return error <= std::fmax(1e-12L * exact.rmsd, 1e-14L * exact.radius);
}

}  // namespace trajectory_reference

#endif  // MAXTRACE_TESTS_TRAJECTORY_REFERENCE_HPP
