#include "check.hpp"

#include <Eigen/Dense>

#include <cmath>
#include <sstream>

namespace bench {

std::string check_result(const Mat3& A, const Mat3& R, double tolerance) {
    const Eigen::Map<const Eigen::Matrix3d> a(A.data());
    const Eigen::Map<const Eigen::Matrix3d> r(R.data());
    const Eigen::Vector3d sigma = Eigen::JacobiSVD<Eigen::Matrix3d>(a).singularValues();
    const double det_a = a.determinant();
    const double sign = det_a > 0 ? 1.0 : (det_a < 0 ? -1.0 : 0.0);
    const double optimum = sigma(0) + sigma(1) + sign * sigma(2);

    const double orthogonality = (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
    const double det_error = std::fabs(r.determinant() - 1.0);
    const double trace_error = std::fabs((r * a).trace() - optimum);
    const bool ok = orthogonality <= tolerance && det_error <= tolerance &&
                    trace_error <= tolerance * a.norm();
    if (ok) return {};
    std::ostringstream what;
    what.precision(3);
    what << "|R^T R - I| = " << orthogonality << ", |det R - 1| = " << det_error
         << ", |trace(RA) - optimum| / |A| = " << trace_error / a.norm();
    return what.str();
}

std::string check_routine(Solve solve, const std::vector<Mat3>& inputs, double tolerance) {
    std::size_t failures = 0;
    std::string first;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Mat3 R;
        solve(inputs[i], R);
        std::string problem = check_result(inputs[i], R, tolerance);
        if (!problem.empty() && failures++ == 0) first = "matrix " + std::to_string(i) + ": " + problem;
    }
    if (failures == 0) return {};
    return std::to_string(failures) + " of " + std::to_string(inputs.size()) + " wrong, first " + first;
}

}  // namespace bench
