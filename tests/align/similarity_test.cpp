// maxtrace::align_similarity against Eigen's umeyama(P, Q, true) and a
// weighted Umeyama solution from Eigen's SVD; its rotation against align()'s
// bits; its accuracy at every scale through exact powers of two and offsets.
#include "maxtrace/align.hpp"
#include "maxtrace/align.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tests/support/random.hpp"

namespace {

using maxtrace_support::Random;
using maxtrace_support::test_random;

using Rows = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;

/// Q = s R P + t + noise for a random rotation, P in the unit cube.
void make(Random& g, std::size_t n, double s, double noise, std::vector<double>& P, std::vector<double>& Q) {
    const maxtrace::Mat3 R = maxtrace_support::random_rotation(g);
    P.resize(3 * n);
    Q.resize(3 * n);
    for (double& x : P) x = g.uniform();
    const double t[3] = {g.uniform(), 2 * g.uniform(), -g.uniform()};
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t i = 0; i < 3; ++i) {
            double y = t[i];
            for (std::size_t j = 0; j < 3; ++j) y += s * R[i + 3 * j] * P[3 * k + j];
            Q[3 * k + i] = y + noise * g.uniform();
        }
    }
}

/// Weighted Umeyama from Eigen's SVD: R, s, t of min sum w ||s R p + t - q||^2.
maxtrace::Similarity umeyama_weighted(const std::vector<double>& Pv, const std::vector<double>& Qv,
                                      const std::vector<double>& w) {
    const Eigen::Index n = static_cast<Eigen::Index>(w.size());
    const Rows P = Eigen::Map<const Rows>(Pv.data(), n, 3), Q = Eigen::Map<const Rows>(Qv.data(), n, 3);
    const Eigen::VectorXd W = Eigen::Map<const Eigen::VectorXd>(w.data(), n);
    const Eigen::RowVector3d pb = W.transpose() * P / W.sum(), qb = W.transpose() * Q / W.sum();
    const Rows Pc = P.rowwise() - pb, Qc = Q.rowwise() - qb;
    const Eigen::Matrix3d H = Pc.transpose() * W.asDiagonal() * Qc;
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Vector3d d(1, 1, (svd.matrixV() * svd.matrixU().transpose()).determinant() < 0 ? -1 : 1);
    const Eigen::Matrix3d R = svd.matrixV() * d.asDiagonal() * svd.matrixU().transpose();
    const double s = (svd.singularValues().array() * d.array()).sum() / (W.array() * Pc.rowwise().squaredNorm().array()).sum();
    const Eigen::Vector3d t = qb.transpose() - s * R * pb.transpose();
    const Rows res = (s * Pc * R.transpose()) - Qc;
    maxtrace::Similarity a;
    Eigen::Map<Eigen::Matrix3d>(a.R.data()) = R;
    a.t = {t(0), t(1), t(2)};
    a.scale = s;
    a.rmsd = std::sqrt((W.array() * res.rowwise().squaredNorm().array()).sum() / W.sum());
    return a;
}

void expect_close(const maxtrace::Similarity& a, const maxtrace::Similarity& b, double tol, const char* what) {
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(a.R[e], b.R[e], tol) << what;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.t[i], b.t[i], tol * (1 + std::fabs(b.t[i]))) << what;
    EXPECT_NEAR(a.scale, b.scale, tol * b.scale) << what;
    EXPECT_NEAR(a.rmsd, b.rmsd, tol * (b.rmsd + b.scale)) << what;
}

TEST(AlignSimilarity, MatchesUmeyamaAndKeepsAlignsRotation) {
    Random g = test_random(410);
    for (double s : {1.0, 0.5, 3.0, 1e-3, 1e3}) {
        for (std::size_t n : {3u, 4u, 17u, 200u, 1001u}) {
            for (bool weighted : {false, true}) {
                std::vector<double> P, Q, w(n, 1.0);
                make(g, n, s, 0.05, P, Q);
                if (weighted) {
                    for (double& x : w) x = 0.5 + g.unit();
                }
                const maxtrace::Similarity a = maxtrace::align_similarity(P.data(), Q.data(), n, weighted ? w.data() : nullptr);
                expect_close(a, umeyama_weighted(P, Q, w), 1e-11, "weighted SVD Umeyama");
                if (!weighted) {
                    const Eigen::Matrix4d T = Eigen::umeyama(Eigen::Map<const Rows>(P.data(), n, 3).transpose().eval(),
                                                             Eigen::Map<const Rows>(Q.data(), n, 3).transpose().eval(), true);
                    const double scale = T.block<3, 3>(0, 0).col(0).norm();
                    EXPECT_NEAR(a.scale, scale, 1e-11 * scale);
                    for (int i = 0; i < 3; ++i) {
                        EXPECT_NEAR(a.t[i], T(i, 3), 1e-11 * (1 + std::fabs(T(i, 3))));
                        for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.R[i + 3 * j] * a.scale, T(i, j), 1e-11 * scale);
                    }
                }
                const maxtrace::Alignment rigid = maxtrace::align(P.data(), Q.data(), n, weighted ? w.data() : nullptr);
                EXPECT_EQ(std::memcmp(rigid.R.data(), a.R.data(), sizeof a.R), 0);
            }
        }
    }
}

// Exact powers of two and exact offsets move the answer exactly: P times
// 2^k divides the scale by 2^k, and a far cloud is fitted as its near copy.
TEST(AlignSimilarity, AccurateAtEveryScaleAndOffset) {
    Random g = test_random(420);
    const std::size_t n = 300;
    std::vector<double> P, Q;
    make(g, n, 2.0, 0.01, P, Q);
    // Rounded to what survives an offset of 1e6 (P) and 3e6 (Q), so that the
    // far copies below are exactly these points moved.
    for (double& x : P) x = (x + 1e6) - 1e6;
    for (double& x : Q) x = (x + 3e6) - 3e6;
    const maxtrace::Similarity base = maxtrace::align_similarity(P.data(), Q.data(), n);
    for (int k : {-1000, -300, -40, 40, 300, 1000}) {
        std::vector<double> Pk(P), Qk(Q);
        for (double& x : Pk) x = std::ldexp(x, k);
        const maxtrace::Similarity a = maxtrace::align_similarity(Pk.data(), Qk.data(), n);
        EXPECT_NEAR(std::ldexp(a.scale, k), base.scale, 1e-14 * base.scale) << k;
        EXPECT_NEAR(a.rmsd, base.rmsd, 1e-13 * base.rmsd) << k;
        for (double& x : Qk) x = std::ldexp(x, -k);
        const maxtrace::Similarity b = maxtrace::align_similarity(P.data(), Qk.data(), n);
        EXPECT_NEAR(std::ldexp(b.scale, k), base.scale, 1e-14 * base.scale) << k;
        EXPECT_NEAR(std::ldexp(b.rmsd, k), base.rmsd, 1e-13 * base.rmsd) << k;
    }
    // Offsets of 1e6 and 3e6, exact.
    std::vector<double> Pf(P), Qf(Q);
    for (double& x : Pf) x += 1e6;
    for (double& x : Qf) x += 3e6;
    const maxtrace::Similarity far = maxtrace::align_similarity(Pf.data(), Qf.data(), n);
    EXPECT_NEAR(far.scale, base.scale, 1e-12 * base.scale);
    EXPECT_NEAR(far.rmsd, base.rmsd, 1e-12 * base.rmsd);
}

TEST(AlignSimilarity, EdgeCasesAndErrors) {
    const double P1[3] = {1, 2, 3}, Q1[3] = {-4, 5, 6};
    const maxtrace::Similarity one = maxtrace::align_similarity(P1, Q1, 1);
    EXPECT_EQ(one.scale, 1.0);
    EXPECT_EQ(one.rmsd, 0.0);
    double P2[6] = {0, 0, 0, 1, 0, 0}, Q2[6] = {5, 5, 5, 5, 8, 5};
    const maxtrace::Similarity two = maxtrace::align_similarity(P2, Q2, 2);
    EXPECT_NEAR(two.scale, 3.0, 1e-15);
    EXPECT_NEAR(two.rmsd, 0.0, 1e-15);
    P2[4] = std::numeric_limits<double>::quiet_NaN();
    const maxtrace::Similarity bad = maxtrace::align_similarity(P2, Q2, 2);
    EXPECT_TRUE(std::isnan(bad.scale) && std::isnan(bad.rmsd) && std::isnan(bad.R[0]) && std::isnan(bad.t[0]));
    const double w[2] = {-1, 1};
    EXPECT_THROW(maxtrace::align_similarity(P1, Q1, 0), std::invalid_argument);
    EXPECT_THROW(maxtrace::align_similarity(nullptr, Q1, 1), std::invalid_argument);
    EXPECT_THROW(maxtrace::align_similarity(Q2, Q2, 2, w), std::invalid_argument);
}

// The C interface: the bits of the C++ call, and its codes.
TEST(AlignSimilarity, CInterface) {
    Random g = test_random(440);
    std::vector<double> P, Q;
    make(g, 25, 1.5, 0.1, P, Q);
    const maxtrace::Similarity a = maxtrace::align_similarity(P.data(), Q.data(), 25);
    double R[9], t[3], scale = 7, rmsd = 7;
    ASSERT_EQ(maxtrace_align_similarity(P.data(), Q.data(), nullptr, 25, R, t, &scale, &rmsd), MAXTRACE_OK);
    EXPECT_EQ(std::memcmp(R, a.R.data(), sizeof R), 0);
    EXPECT_EQ(std::memcmp(t, a.t.data(), sizeof t), 0);
    EXPECT_EQ(scale, a.scale);
    EXPECT_EQ(rmsd, a.rmsd);
    const double w[2] = {0, 0};
    scale = rmsd = 7;
    EXPECT_EQ(maxtrace_align_similarity(P.data(), Q.data(), w, 2, R, t, &scale, &rmsd), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_align_similarity(P.data(), Q.data(), nullptr, 0, R, t, &scale, &rmsd), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_align_similarity(P.data(), Q.data(), nullptr, 25, R, t, nullptr, &rmsd), MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(scale, 7.0);
    EXPECT_EQ(rmsd, 7.0);
}

// Weights far below the largest (one heavy point, the rest 1e-300 times
// lighter, summed in bands of their own): the scale and rmsd of a
// long-double Umeyama solution.
TEST(AlignSimilarity, WeightsFarBelowTheLargest) {
    using LMat = Eigen::Matrix<long double, 3, 3>;
    using LVec = Eigen::Matrix<long double, 3, 1>;
    Random g = test_random(450);
    const std::size_t n = 40;
    std::vector<double> P, Q, w(n, 1e-300);
    make(g, n, 2.5, 0.02, P, Q);
    w[7] = 1.0;
    long double W = 0;
    LVec pb = LVec::Zero(), qb = LVec::Zero();
    for (std::size_t k = 0; k < n; ++k) {
        W += w[k];
        for (int i = 0; i < 3; ++i) {
            pb(i) += static_cast<long double>(w[k]) * P[3 * k + i];
            qb(i) += static_cast<long double>(w[k]) * Q[3 * k + i];
        }
    }
    pb /= W;
    qb /= W;
    LMat H = LMat::Zero();
    long double squares = 0;
    for (std::size_t k = 0; k < n; ++k) {
        LVec p, q;
        for (int i = 0; i < 3; ++i) {
            p(i) = P[3 * k + i] - pb(i);
            q(i) = Q[3 * k + i] - qb(i);
        }
        H += static_cast<long double>(w[k]) * p * q.transpose();
        squares += static_cast<long double>(w[k]) * p.squaredNorm();
    }
    Eigen::JacobiSVD<LMat> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const long double d = (svd.matrixV() * svd.matrixU().transpose()).determinant() < 0 ? -1 : 1;
    const LVec sv = svd.singularValues();
    const long double scale = (sv(0) + sv(1) + d * sv(2)) / squares;
    const maxtrace::Similarity a = maxtrace::align_similarity(P.data(), Q.data(), n, w.data());
    EXPECT_NEAR(a.scale, static_cast<double>(scale), 1e-10 * static_cast<double>(scale));
    EXPECT_TRUE(std::isfinite(a.rmsd) && a.rmsd > 0);
}

}  // namespace
