// Batch interface: n independent problems split into contiguous chunks over
// threads (frontend/thread_pool.hpp). Each problem is solved by exactly the call a
// user would make, on a private copy of its nine inputs, so the results are
// bit for bit those of n single calls whatever the number of threads: no
// problem shares any arithmetic with another.
#include "common/arithmetic_guard.hpp"
#include "maxtrace/batch.hpp"

#include "frontend/thread_pool.hpp"
#include "exact/derivative.hpp"
#include "exact/hessian.hpp"
#include "exact/optimal_rotation.hpp"
#include "exact/optimal_rotation_f32.hpp"
#include "maxtrace/maxtrace.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace maxtrace {

namespace {

/// Solves problems [begin, end) of a batch. No exception leaves maxtrace()
/// (a stop of the singular-value path is replaced by the exact maximiser
/// inside it); one that did would be a fault of the library, and
/// std::terminate (from noexcept) is the honest answer to it.
void solve_range(const double* A, double* R, int* info, std::size_t begin, std::size_t end,
                 int method, int maxit) noexcept {
    Mat3 a;
    Mat3 r;
    for (std::size_t i = begin; i < end; ++i) {
        const double* a_in = A + 9 * i;
        double* r_out = R + 9 * i;
        std::copy(a_in, a_in + 9, a.begin());
        maxtrace(a, r, method, maxit, info[i]);
        std::copy(r.begin(), r.end(), r_out);
    }
}

}  // namespace

void maxtrace_batch(const double* A, double* R, int* info, std::size_t n, int method, int maxit,
                    unsigned threads) {
    detail::parallel_for(n, threads, detail::kMinSolvesPerThread, [=](std::size_t begin, std::size_t end) {
        solve_range(A, R, info, begin, end, method, maxit);
    });
}

void optimal_rotation_batch(const double* A, double* R, std::size_t n, unsigned threads) {
    detail::parallel_for(n, threads, detail::kMinExactMatricesPerThread, [=](std::size_t begin, std::size_t end) {
        detail::optimal_rotation_range(A + 9 * begin, R + 9 * begin, end - begin);
    });
}

void optimal_rotation_jvp_batch(const double* A, const double* dA, double* R, double* dR, std::size_t n,
                                unsigned threads) {
    detail::parallel_for(n, threads, detail::kMinExactMatricesPerThread, [=](std::size_t begin, std::size_t end) {
        detail::optimal_rotation_jvp_range_on(A + 9 * begin, dA + 9 * begin, R + 9 * begin, dR + 9 * begin,
                                              end - begin, detail::Target::automatic);
    });
}

void optimal_rotation_vjp_batch(const double* A, const double* gR, double* gA, std::size_t n, unsigned threads) {
    detail::parallel_for(n, threads, detail::kMinExactMatricesPerThread, [=](std::size_t begin, std::size_t end) {
        detail::optimal_rotation_vjp_range_on(A + 9 * begin, gR + 9 * begin, gA + 9 * begin, end - begin,
                                              detail::Target::automatic);
    });
}

void optimal_rotation_hvp_batch(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                                unsigned threads) {
    detail::parallel_for(n, threads, detail::kMinExactMatricesPerThread, [=](std::size_t begin, std::size_t end) {
        detail::optimal_rotation_hvp_range(A + 9 * begin, gR + 9 * begin, dA + 9 * begin, H + 9 * begin, end - begin,
                                           detail::Target::automatic);
    });
}

void optimal_rotation_batch(const float* A, float* R, std::size_t n, unsigned threads) {
    detail::parallel_for(n, threads, detail::kMinExactMatricesPerThread, [=](std::size_t begin, std::size_t end) {
        detail::optimal_rotation_range_f32(A + 9 * begin, R + 9 * begin, end - begin);
    });
}

}  // namespace maxtrace
