// Per-matrix time of maxtrace and its peers on the four input families, and
// throughput of the batch interface on a million matrices.
//
// Each benchmark first checks its routine's results on its inputs (check.hpp)
// and skips with an error instead of timing a wrong answer. Every benchmark
// reports items_per_second (matrices per second) and allocs_per_call, the
// global operator new calls per solved matrix inside the timed loop.
//
// Besides Google Benchmark's flags: --check_tolerance=X sets the tolerance of
// the gate (default 1e-9), to time routines that miss the default on a few
// matrices; a table made that way must say so.
#include "check.hpp"
#include "counting_new.hpp"
#include "families.hpp"
#include "routines.hpp"

#include "frontend/thread_pool.hpp"
#include "exact/optimal_rotation.hpp"
#include "exact/optimal_rotation_f32.hpp"
#include "mcadams_svd.hpp"
#include "tests/support/checks.hpp"
#include "maxtrace/batch.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Mat3;

double check_tolerance = bench::kCheckTolerance;

void report_allocations(benchmark::State& state, std::size_t allocations, std::size_t per_iteration) {
    const double calls = static_cast<double>(state.iterations()) * static_cast<double>(per_iteration);
    state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(allocations) / calls);
}

/// One routine on one family. The check runs once, on the first of the calls
/// Google Benchmark makes while it sizes the iteration count.
class SolveBenchmark {
public:
    SolveBenchmark(const bench::Routine& routine, const bench::Family& family)
        : routine_(routine), family_(family) {}

    void operator()(benchmark::State& state) {
        if (!checked_) {
            failure_ = bench::check_routine(routine_.solve, family_.matrices, check_tolerance);
            checked_ = true;
        }
        if (!failure_.empty()) {
            state.SkipWithError(failure_.c_str());
            return;
        }
        const std::vector<Mat3>& inputs = family_.matrices;
        const bench::Solve solve = routine_.solve;
        const std::size_t allocations_before = bench::allocations();
        for (auto _ : state) {
            for (const Mat3& a : inputs) {
                Mat3 r;
                solve(a, r);
                benchmark::DoNotOptimize(r);
            }
        }
        report_allocations(state, bench::allocations() - allocations_before, inputs.size());
        state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
    }

private:
    const bench::Routine& routine_;
    const bench::Family& family_;
    bool checked_ = false;
    std::string failure_;
};

constexpr std::size_t kBatchSize = 1000000;
constexpr int kBatchMaxit = 50;
constexpr std::size_t kBatchCheckStride = 997;

/// The first of every kBatchCheckStride-th matrix of a batch whose rotation
/// fails its check, as a message; "" when every one passes.
std::string first_failure(const std::vector<double>& A, const std::vector<double>& R) {
    for (std::size_t i = 0; i < kBatchSize; i += kBatchCheckStride) {
        Mat3 a, r;
        std::copy(A.begin() + 9 * i, A.begin() + 9 * i + 9, a.begin());
        std::copy(R.begin() + 9 * i, R.begin() + 9 * i + 9, r.begin());
        const std::string problem = bench::check_result(a, r, check_tolerance);
        if (!problem.empty()) return "matrix " + std::to_string(i) + ": " + problem;
    }
    return "";
}

/// Whether a batch's results passed their check; if not, the benchmark is
/// skipped with the failure.
template <class Data>
bool passed_check(benchmark::State& state, const Data& data) {
    if (data.failure.empty()) return true;
    state.SkipWithError(data.failure.c_str());
    return false;
}

/// The batch inputs and outputs, made once; R and info are written before
/// timing so that first-touch page faults stay out of the measurement.
struct BatchData {
    std::vector<double> A = bench::dense_batch(kBatchSize);
    std::vector<double> R = std::vector<double>(9 * kBatchSize, 0.0);
    std::vector<int> info = std::vector<int>(kBatchSize, 0);
    std::string failure;

    BatchData() {
        maxtrace::maxtrace_batch(A.data(), R.data(), info.data(), kBatchSize, 0, kBatchMaxit, 0);
        failure = first_failure(A, R);
    }
};

BatchData& batch_data() {
    static BatchData data;
    return data;
}

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

/// maxtrace_batch, method 0, on a million dense matrices; state.range(0) is
/// the thread count (0: all hardware threads).
void batch_throughput(benchmark::State& state) {
    BatchData& data = batch_data();
    if (!passed_check(state, data)) return;
    const unsigned threads = static_cast<unsigned>(state.range(0));
    const std::size_t allocations_before = bench::allocations();
    for (auto _ : state) {
        maxtrace::maxtrace_batch(data.A.data(), data.R.data(), data.info.data(), kBatchSize, 0,
                                 kBatchMaxit, threads);
        benchmark::ClobberMemory();
    }
    report_allocations(state, bench::allocations() - allocations_before, kBatchSize);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatchSize));
    state.counters["threads"] =
        static_cast<double>(maxtrace::detail::thread_count(threads, kBatchSize, maxtrace::detail::kMinSolvesPerThread));
}

/// The ceiling the machine puts on parallel efficiency: every thread of
/// Google Benchmark's runs maxtrace method 0 on the whole dense family, with
/// no work split and nothing written in common. The batch cannot scale better
/// than this; when it scales as well, its splitting costs nothing.
void independent_threads(benchmark::State& state) {
    const std::vector<Mat3>& inputs = bench::families().front().matrices;
    const bench::Solve solve = bench::routines().front().solve;
    for (auto _ : state) {
        for (const Mat3& a : inputs) {
            Mat3 r;
            solve(a, r);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}

/// The kernel path state.range(0) names: 0 the default (the widest vector
/// lanes, or what MAXTRACE_SIMD names), 1 portable, 2 AVX2, 3 AVX-512.
maxtrace::detail::Target range_path(long code) {
    using maxtrace::detail::Target;
    const Target paths[] = {Target::automatic, Target::portable, Target::avx2, Target::avx512};
    return paths[code];
}

/// Doubles a register on the path as it runs here (1: portable).
double lane_width(maxtrace::detail::Target path) {
    using maxtrace::detail::Target;
    const Target runs = maxtrace::detail::runnable_target(path);
    return runs == Target::avx512 ? 8 : runs == Target::avx2 ? 4 : 1;
}

/// Skips (true) a benchmark of a vector path this processor lacks.
bool skip_missing_path(benchmark::State& state, maxtrace::detail::Target path) {
    using maxtrace::detail::Target;
    if ((path == Target::avx2 || path == Target::avx512) && maxtrace::detail::runnable_target(path) != path) {
        state.SkipWithError("this processor lacks these lanes");
        return true;
    }
    return false;
}

/// The exact route's batch kernel on one core, over one family (its 1024
/// matrices solved in one call per iteration), on the path state.range(0)
/// names (range_path). Checked first like the single calls.
class RangeBenchmark {
public:
    explicit RangeBenchmark(const bench::Family& family) : family_(family) {}

    void operator()(benchmark::State& state) {
        const auto path = range_path(state.range(0));
        if (skip_missing_path(state, path)) return;
        const std::vector<Mat3>& inputs = family_.matrices;
        const double* A = inputs.front().data();
        std::vector<double> R(9 * inputs.size());
        maxtrace::detail::optimal_rotation_range_on(A, R.data(), inputs.size(), path);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            Mat3 r;
            std::copy(R.begin() + 9 * i, R.begin() + 9 * i + 9, r.begin());
            const std::string problem = bench::check_result(inputs[i], r, check_tolerance);
            if (!problem.empty()) {
                state.SkipWithError(("matrix " + std::to_string(i) + ": " + problem).c_str());
                return;
            }
        }
        for (auto _ : state) {
            maxtrace::detail::optimal_rotation_range_on(A, R.data(), inputs.size(), path);
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
        state.counters["lanes"] = lane_width(path);
    }

private:
    const bench::Family& family_;
};

/// A million distinct dense matrices for the exact route's batch, so that
/// the inputs stream from memory as they would in an application.
struct ExactBatchData {
    std::vector<double> A = bench::dense_batch(kBatchSize);
    std::vector<double> R = std::vector<double>(9 * kBatchSize, 0.0);
    std::string failure;

    ExactBatchData() {
        maxtrace::optimal_rotation_batch(A.data(), R.data(), kBatchSize, 0);
        failure = first_failure(A, R);
    }
};

ExactBatchData& exact_batch_data() {
    static ExactBatchData data;
    return data;
}

/// optimal_rotation on a million dense matrices: state.range(0) below 4
/// selects the kernel on one core (range_path), from 4 on
/// optimal_rotation_batch with state.range(0) - 4 threads (0: the default).
void exact_batch_throughput(benchmark::State& state) {
    ExactBatchData& data = exact_batch_data();
    if (!passed_check(state, data)) return;
    const long mode = state.range(0);
    if (mode < 4 && skip_missing_path(state, range_path(mode))) return;
    for (auto _ : state) {
        if (mode < 4) {
            maxtrace::detail::optimal_rotation_range_on(data.A.data(), data.R.data(), kBatchSize, range_path(mode));
        } else {
            maxtrace::optimal_rotation_batch(data.A.data(), data.R.data(), kBatchSize, static_cast<unsigned>(mode - 4));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatchSize));
    if (mode >= 4) {
        state.counters["threads"] = static_cast<double>(maxtrace::detail::thread_count(
            static_cast<unsigned>(mode - 4), kBatchSize, maxtrace::detail::kMinExactMatricesPerThread));
    } else {
        state.counters["lanes"] = lane_width(range_path(mode));
    }
}

/// The memory floor of the streamed batch: a plain copy of the same bytes
/// (a million matrices read, a million written), one core.
void copy_floor(benchmark::State& state) {
    ExactBatchData& data = exact_batch_data();
    for (auto _ : state) {
        std::copy(data.A.begin(), data.A.end(), data.R.begin());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatchSize));
}

// ---------------------------------------------------------------------------
// Single precision: the exact route's float batch on one core against the
// same matrices in double and against McAdams et al.'s float SVD.

/// The million dense matrices of the double batch rounded to float.
struct FloatBatchData {
    std::vector<float> A;
    std::vector<float> R = std::vector<float>(9 * kBatchSize, 0.0f);
    std::string failure;
    double mcadams_worst = 0;  ///< the largest of McAdams' errors over the checked matrices

    FloatBatchData() {
        const std::vector<double>& wide = exact_batch_data().A;
        A.assign(wide.begin(), wide.end());
        maxtrace::detail::optimal_rotation_range_f32(A.data(), R.data(), kBatchSize);
        for (std::size_t i = 0; i < kBatchSize; i += kBatchCheckStride) {
            Mat3 a, r, m;
            maxtrace::Mat3f af, mf;
            for (int k = 0; k < 9; ++k) {
                a[k] = A[9 * i + k];
                r[k] = R[9 * i + k];
                af[k] = A[9 * i + k];
            }
            const std::string problem = bench::check_result(a, r, 2e-6);
            if (!problem.empty() && failure.empty()) failure = "matrix " + std::to_string(i) + ": " + problem;
            bench::mcadams_rotation(af, mf);
            for (int k = 0; k < 9; ++k) m[k] = mf[k];
            const maxtrace_support::RotationErrors e = maxtrace_support::rotation_errors(a, m);
            mcadams_worst = std::max({mcadams_worst, e.orthogonality, e.determinant, std::fabs(e.shortfall)});
        }
    }
};

FloatBatchData& float_batch_data() {
    static FloatBatchData data;
    return data;
}

/// state.range(0): 0 the exact route's float range on one core, 1 McAdams
/// et al. over the same matrices. The counter worst_error is the largest
/// rotation or trace error (relative to |A|_F) over every 997th matrix.
void float_batch_throughput(benchmark::State& state) {
    FloatBatchData& data = float_batch_data();
    if (!passed_check(state, data)) return;
    const bool peer = state.range(0) == 1;
    for (auto _ : state) {
        if (peer) {
            bench::mcadams_batch(data.A.data(), data.R.data(), kBatchSize);
        } else {
            maxtrace::detail::optimal_rotation_range_f32(data.A.data(), data.R.data(), kBatchSize);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatchSize));
    if (peer) state.counters["worst_error"] = data.mcadams_worst;
}

/// The float batch on one core over one family rounded to float (1024
/// matrices in cache), state.range(0): 0 the exact route's float range, 1
/// McAdams et al.; beside range/optimal_rotation/ on the same matrices in
/// double.
class FloatRangeBenchmark {
public:
    explicit FloatRangeBenchmark(const bench::Family& family) : family_(family) {}

    void operator()(benchmark::State& state) {
        const std::vector<Mat3>& inputs = family_.matrices;
        std::vector<float> A(9 * inputs.size()), R(9 * inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i)
            for (int k = 0; k < 9; ++k) A[9 * i + k] = static_cast<float>(inputs[i][k]);
        const bool peer = state.range(0) == 1;
        for (auto _ : state) {
            if (peer) {
                bench::mcadams_batch(A.data(), R.data(), inputs.size());
            } else {
                maxtrace::detail::optimal_rotation_range_f32(A.data(), R.data(), inputs.size());
            }
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
    }

private:
    const bench::Family& family_;
};

/// The thread policy: a batch of state.range(0) dense matrices (the first of
/// the million distinct ones) with state.range(1) threads requested (0: the
/// default). The counter "threads" is the number the batch used.
void exact_thread_policy(benchmark::State& state) {
    ExactBatchData& data = exact_batch_data();
    if (!passed_check(state, data)) return;
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const unsigned threads = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        maxtrace::optimal_rotation_batch(data.A.data(), data.R.data(), n, threads);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    state.counters["threads"] = static_cast<double>(
        maxtrace::detail::thread_count(threads, n, maxtrace::detail::kMinExactMatricesPerThread));
}

/// The same for maxtrace_batch, method 0.
void solve_thread_policy(benchmark::State& state) {
    BatchData& data = batch_data();
    if (!passed_check(state, data)) return;
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const unsigned threads = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        maxtrace::maxtrace_batch(data.A.data(), data.R.data(), data.info.data(), n, 0, kBatchMaxit, threads);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    state.counters["threads"] = static_cast<double>(
        maxtrace::detail::thread_count(threads, n, maxtrace::detail::kMinSolvesPerThread));
}

void register_benchmarks() {
    for (const bench::Family& family : bench::families()) {
        for (const bench::Routine& routine : bench::routines()) {
            const std::string name = std::string("solve/") + routine.name + "/" + family.name;
            benchmark::RegisterBenchmark(name.c_str(), SolveBenchmark(routine, family));
        }
    }
    benchmark::RegisterBenchmark("batch/maxtrace_newton/dense_1e6", batch_throughput)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(0)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    for (const bench::Family& family : bench::families()) {
        const std::string name = "range/optimal_rotation/" + family.name;
        benchmark::RegisterBenchmark(name.c_str(), RangeBenchmark(family))->ArgName("path")->DenseRange(0, 3);
        const std::string float_name = "range_f32/optimal_rotation/" + family.name;
        benchmark::RegisterBenchmark(float_name.c_str(), FloatRangeBenchmark(family))->ArgName("peer")->DenseRange(0, 1);
    }
    // mode 0..3: the kernel on one core (default, portable, AVX2, AVX-512);
    // 5: the threaded front end on one thread, 4: with the default count.
    benchmark::RegisterBenchmark("batch/optimal_rotation/dense_1e6", exact_batch_throughput)
        ->ArgName("mode")
        ->DenseRange(0, 5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("batch/copy/dense_1e6", copy_floor)->UseRealTime()->Unit(benchmark::kMillisecond);
    // 0: the exact route's float range, 1: McAdams et al.'s float SVD, one core.
    benchmark::RegisterBenchmark("batch_f32/dense_1e6", float_batch_throughput)
        ->ArgName("peer")
        ->DenseRange(0, 1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    // The default thread count against one thread at every size.
    for (long n : {1L, 8L, 64L, 1024L, 2048L, 10000L, 16384L, 30000L, 100000L, 1000000L}) {
        for (long threads : {0L, 1L}) {
            benchmark::RegisterBenchmark("threads/optimal_rotation_batch", exact_thread_policy)
                ->ArgNames({"n", "threads"})
                ->Args({n, threads})
                ->UseRealTime();
            if (n <= 100000) {
                benchmark::RegisterBenchmark("threads/maxtrace_batch", solve_thread_policy)
                    ->ArgNames({"n", "threads"})
                    ->Args({n, threads})
                    ->UseRealTime();
            }
        }
    }
    benchmark::RegisterBenchmark("scaling_reference/maxtrace_newton/dense", independent_threads)
        ->Threads(1)
        ->Threads(static_cast<int>(hardware_threads()))
        ->UseRealTime();
}

/// Takes --check_tolerance=X out of the arguments; false when X is not a
/// positive number.
bool parse_own_flags(int& argc, char** argv) {
    const std::string flag = "--check_tolerance=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, flag.size(), flag) == 0) {
            char* end = nullptr;
            check_tolerance = std::strtod(arg.c_str() + flag.size(), &end);
            if (*end != '\0' || !(check_tolerance > 0)) return false;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse_own_flags(argc, argv)) {
        std::fprintf(stderr, "maxtrace_bench: --check_tolerance wants a positive number\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
