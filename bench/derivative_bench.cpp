// The derivative of the maximiser against the rotation alone and against two
// peers, per matrix on the benchmark families (one thread, 1024 matrices a
// family, one fixed direction or cotangent per matrix):
//   derivative/optimal_rotation/F   R alone, the reference time
//   derivative/jvp/F, derivative/vjp/F
//   derivative/hvp/F                the Hessian-vector product (cotangent
//                                   and direction two of the fixed ones)
//   derivative/central_differences/F  (R(A + h dA) - R(A - h dA)) / 2h,
//                                      two exact rotations
//   derivative/eigen_svd/F          through Eigen's JacobiSVD: dU, dV, dS by
//                                   the usual 1 / (sj^2 - si^2) formulas,
//                                   dR = dV D U^T + V D dU^T
//   derivative/batch/{optimal_rotation,jvp,vjp,hvp}/F  the batches on one thread
//
// Each peer is checked against optimal_rotation_jvp on its inputs first and
// skipped with an error when it misses by more than 1e-5 relative (central
// differences) or 1e-8 (the SVD). Ratios are taken between medians of
// interleaved repetitions of the same run:
//   maxtrace_derivative_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include "families.hpp"

#include "maxtrace/batch.hpp"
#include "maxtrace/derivative.hpp"
#include "maxtrace/maxtrace.hpp"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using bench::Mat3;

/// The families the exact route is timed on.
const char* const kFamilies[] = {"dense", "near_rotation", "det_negative", "deformation_gradient"};

/// One direction (or cotangent) per matrix, entries uniform in [-1, 1).
const std::vector<Mat3>& directions() {
    static const std::vector<Mat3> all = [] {
        std::vector<Mat3> d(bench::kFamilySize);
        std::uint64_t state = 0x2545F4914F6CDD1Dull;
        for (Mat3& m : d)
            for (double& x : m) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                x = static_cast<double>(state >> 11) * 0x1p-52 - 1.0;
            }
        return d;
    }();
    return all;
}

/// The directions rotated by one place: a second operand unrelated to the
/// first (the Hessian-vector product takes a cotangent and a direction).
const std::vector<Mat3>& shifted_directions() {
    static const std::vector<Mat3> all = [] {
        std::vector<Mat3> d(directions().begin() + 1, directions().end());
        d.push_back(directions().front());
        return d;
    }();
    return all;
}

Mat3 central_differences(const Mat3& A, const Mat3& dA) {
    const double h = 0x1p-18;
    Mat3 plus, minus;
    for (int k = 0; k < 9; ++k) {
        plus[k] = A[k] + h * dA[k];
        minus[k] = A[k] - h * dA[k];
    }
    const Mat3 Rp = maxtrace::optimal_rotation(plus), Rm = maxtrace::optimal_rotation(minus);
    Mat3 dR;
    for (int k = 0; k < 9; ++k) dR[k] = (Rp[k] - Rm[k]) / (2 * h);
    return dR;
}

/// The derivative of R = V D U^T through the SVD A = U S V^T, the way
/// automatic differentiation of an SVD computes it.
Mat3 eigen_svd_jvp(const Mat3& A, const Mat3& dA) {
    using M = Eigen::Matrix3d;
    const M a = Eigen::Map<const M>(A.data());
    const M da = Eigen::Map<const M>(dA.data());
    const Eigen::JacobiSVD<M> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const M& U = svd.matrixU();
    const M& V = svd.matrixV();
    const Eigen::Vector3d s = svd.singularValues();
    M D = M::Identity();
    D(2, 2) = (U.determinant() * V.determinant() < 0) ? -1 : 1;
    const M dP = U.transpose() * da * V;
    M F = M::Zero();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j) F(i, j) = 1.0 / (s(j) * s(j) - s(i) * s(i));
    const M S = s.asDiagonal();
    const M dU = U * F.cwiseProduct(dP * S + S * dP.transpose());
    const M dV = V * F.cwiseProduct(S * dP + dP.transpose() * S);
    Mat3 dR;
    Eigen::Map<M>(dR.data()) = dV * D * U.transpose() + V * D * dU.transpose();
    return dR;
}

const bench::Family& family_named(const std::string& name) {
    for (const bench::Family& f : bench::families())
        if (f.name == name) return f;
    return bench::families().front();
}

/// The largest |dR - jvp| / (1 + |jvp|) of a peer on the family.
template <class Peer>
double peer_error(const bench::Family& family, Peer peer) {
    double worst = 0;
    for (std::size_t i = 0; i < family.matrices.size(); ++i) {
        const Mat3 exact = maxtrace::optimal_rotation_jvp(family.matrices[i], directions()[i]).dR;
        const Mat3 dR = peer(family.matrices[i], directions()[i]);
        double size = 0, error = 0;
        for (int k = 0; k < 9; ++k) {
            size = std::fmax(size, std::fabs(exact[k]));
            error = std::fmax(error, std::fabs(dR[k] - exact[k]));
        }
        worst = std::fmax(worst, std::isfinite(error) ? error / (1 + size) : INFINITY);
    }
    return worst;
}

template <class Call>
void time_single(benchmark::State& state, const bench::Family& family, Call call) {
    const std::vector<Mat3>& inputs = family.matrices;
    const std::vector<Mat3>& d = directions();
    for (auto _ : state) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            auto result = call(inputs[i], d[i]);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}

void register_single(const bench::Family& family) {
    const std::string f = family.name;
    benchmark::RegisterBenchmark(("derivative/optimal_rotation/" + f).c_str(), [&family](benchmark::State& s) {
        time_single(s, family, [](const Mat3& A, const Mat3&) { return maxtrace::optimal_rotation(A); });
    });
    benchmark::RegisterBenchmark(("derivative/jvp/" + f).c_str(), [&family](benchmark::State& s) {
        time_single(s, family, [](const Mat3& A, const Mat3& dA) { return maxtrace::optimal_rotation_jvp(A, dA); });
    });
    benchmark::RegisterBenchmark(("derivative/vjp/" + f).c_str(), [&family](benchmark::State& s) {
        time_single(s, family, [](const Mat3& A, const Mat3& gR) { return maxtrace::optimal_rotation_vjp(A, gR); });
    });
    benchmark::RegisterBenchmark(("derivative/hvp/" + f).c_str(), [&family](benchmark::State& s) {
        const std::vector<Mat3>& d = directions();
        const std::vector<Mat3>& shifted = shifted_directions();
        std::size_t i = 0;
        time_single(s, family, [&](const Mat3& A, const Mat3& gR) {
            const Mat3 H = maxtrace::optimal_rotation_hvp(A, gR, shifted[i]);
            i = i + 1 == d.size() ? 0 : i + 1;
            return H;
        });
    });
    benchmark::RegisterBenchmark(("derivative/central_differences/" + f).c_str(), [&family](benchmark::State& s) {
        const double error = peer_error(family, central_differences);
        if (!(error <= 1e-5)) {
            s.SkipWithError(("off the exact derivative by " + std::to_string(error)).c_str());
            return;
        }
        time_single(s, family, central_differences);
    });
    benchmark::RegisterBenchmark(("derivative/eigen_svd/" + f).c_str(), [&family](benchmark::State& s) {
        const double error = peer_error(family, eigen_svd_jvp);
        if (!(error <= 1e-8)) {
            s.SkipWithError(("off the exact derivative by " + std::to_string(error)).c_str());
            return;
        }
        time_single(s, family, eigen_svd_jvp);
    });
}

/// The family and its directions as flat arrays for the batches.
struct Flat {
    std::vector<double> A, X, Y, R, dR;
    explicit Flat(const bench::Family& family) {
        for (std::size_t i = 0; i < family.matrices.size(); ++i) {
            A.insert(A.end(), family.matrices[i].begin(), family.matrices[i].end());
            X.insert(X.end(), directions()[i].begin(), directions()[i].end());
            Y.insert(Y.end(), shifted_directions()[i].begin(), shifted_directions()[i].end());
        }
        R.assign(A.size(), 0.0);
        dR.assign(A.size(), 0.0);
    }
    std::size_t n() const { return A.size() / 9; }
};

void register_batches(const bench::Family& family) {
    const std::string f = family.name;
    benchmark::RegisterBenchmark(("derivative/batch/optimal_rotation/" + f).c_str(), [&family](benchmark::State& s) {
        Flat data(family);
        for (auto _ : s) {
            maxtrace::optimal_rotation_batch(data.A.data(), data.R.data(), data.n(), 1);
            benchmark::ClobberMemory();
        }
        s.SetItemsProcessed(s.iterations() * static_cast<std::int64_t>(data.n()));
    });
    benchmark::RegisterBenchmark(("derivative/batch/jvp/" + f).c_str(), [&family](benchmark::State& s) {
        Flat data(family);
        for (auto _ : s) {
            maxtrace::optimal_rotation_jvp_batch(data.A.data(), data.X.data(), data.R.data(), data.dR.data(), data.n(), 1);
            benchmark::ClobberMemory();
        }
        s.SetItemsProcessed(s.iterations() * static_cast<std::int64_t>(data.n()));
    });
    benchmark::RegisterBenchmark(("derivative/batch/vjp/" + f).c_str(), [&family](benchmark::State& s) {
        Flat data(family);
        for (auto _ : s) {
            maxtrace::optimal_rotation_vjp_batch(data.A.data(), data.X.data(), data.dR.data(), data.n(), 1);
            benchmark::ClobberMemory();
        }
        s.SetItemsProcessed(s.iterations() * static_cast<std::int64_t>(data.n()));
    });
    benchmark::RegisterBenchmark(("derivative/batch/hvp/" + f).c_str(), [&family](benchmark::State& s) {
        Flat data(family);
        for (auto _ : s) {
            maxtrace::optimal_rotation_hvp_batch(data.A.data(), data.X.data(), data.Y.data(), data.dR.data(), data.n(),
                                                 1);
            benchmark::ClobberMemory();
        }
        s.SetItemsProcessed(s.iterations() * static_cast<std::int64_t>(data.n()));
    });
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* name : kFamilies) register_single(family_named(name));
    for (const char* name : kFamilies) register_batches(family_named(name));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
