// Host gateway [R, info] = QH_MEX_MAXTRACE_BATCH(A, method, maxit): the
// rotations for an array of 3x3 pages, A of size 3x3xN or 3x3xPxQx... (any
// number of pages, none included; a 3x3 matrix is one page), in one call, so
// that the host's per-call cost is paid once instead of once per page. R has
// A's size and class, info one entry per page (1xN for a 3x3xN stack, PxQx...
// for more page dimensions), bit for bit what single calls of QH_MEX_MAXTRACE
// give. Single input is widened to double
// (exactly), solved as double, and R rounded once to single.
//
// The checks are those of QH_MEX_MAXTRACE, in the same order and with the same
// reasons, except that A may hold any number of 3x3 pages and be single.
#include "api_version.hpp"
#include "gateway_checks.hpp"

#include "maxtrace/batch.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

constexpr const char* module_name = "QH_MEX_MAXTRACE_BATCH";

/// Pages solved per block of the single-precision path: its double copies
/// stay near 10 MB whatever the size of A.
constexpr std::size_t single_block = 65536;

/// Solves the n problems into the output arrays. The statuses come back as
/// int and are converted exactly to double. Everything that can throw (the
/// status buffer, the worker threads) is inside the guarded call, and the
/// buffer is gone by the time a failure is reported.
maxtrace_mex::SolverFailure solve_double(const double* A, double* R, double* info, std::size_t n, int method,
                                         int maxit) {
    return maxtrace_mex::guarded([&] {
        std::vector<int> status(n);
        maxtrace_mex::solve_in_rounds(n, maxtrace::detail::kFirstRoundSolves, maxtrace::detail::kMinSolvesPerThread,
                                      [&](std::size_t begin, std::size_t end) {
            maxtrace::maxtrace_batch(A + 9 * begin, R + 9 * begin, status.data() + begin, end - begin, method, maxit);
        });
        std::copy(status.begin(), status.end(), info);
    });
}

/// The same for single-precision pages, block by block: each block widened
/// to double, solved, and R rounded to single. Both look at the host's
/// interrupt between rounds of about 20 ms.
maxtrace_mex::SolverFailure solve_single(const float* A, float* R, double* info, std::size_t n, int method,
                                         int maxit) {
    return maxtrace_mex::guarded([&] {
        const std::size_t block = std::min(n, single_block);
        std::vector<double> A_block(9 * block);
        std::vector<double> R_block(9 * block);
        std::vector<int> status(block);
        maxtrace_mex::solve_in_rounds(n, maxtrace::detail::kFirstRoundSolves, maxtrace::detail::kMinSolvesPerThread,
                                      [&](std::size_t begin, std::size_t end) {
            for (std::size_t first = begin; first < end; first += single_block) {
                const std::size_t count = std::min(single_block, end - first);
                std::copy(A + 9 * first, A + 9 * (first + count), A_block.begin());
                maxtrace::maxtrace_batch(A_block.data(), R_block.data(), status.data(), count, method, maxit);
                std::transform(R_block.begin(), R_block.begin() + 9 * count, R + 9 * first,
                               [](double x) { return static_cast<float>(x); });
                std::copy(status.begin(), status.begin() + count, info + first);
            }
        });
    });
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    using namespace maxtrace_mex;

    check_argument_counts(module_name, nlhs, nrhs);
    const mxArray* A = prhs[0];
    check_matrix_class(module_name, A, Empty::allowed, Precision::double_or_single);
    const std::size_t n = check_page_dimensions(module_name, A);
    const int method = rounded_scalar(module_name, prhs[1], "method");
    const int maxit = rounded_scalar(module_name, prhs[2], "maxit");
    const bool single = mxIsSingle(A);
    const std::size_t bad = single ? first_non_finite(static_cast<const float*>(mxGetData(A)), 9 * n)
                                   : first_non_finite(static_cast<const double*>(mxGetData(A)), 9 * n);
    if (bad != 9 * n)
        fail(module_name, "nonFinite", "A(:,:,%zu) contains NaN or Inf; its entries must be finite.",
             bad / 9 + 1);

    // The solver writes straight into the host's arrays (a copy of 9N values
    // would cost as much as the checks); they are destroyed again if it fails,
    // so that a failed call leaves no outputs behind.
    // Per page: R (9 doubles or singles) and info (one double) as outputs,
    // and the solver's status (one int) of the double path as a buffer; the
    // single path's block buffers are fixed in size.
    const std::size_t element = single ? sizeof(float) : sizeof(double);
    check_memory(module_name, n, 9 * element + sizeof(double), single ? 0 : sizeof(int));
    mxArray* R = create_paged(single ? mxSINGLE_CLASS : mxDOUBLE_CLASS, {3, 3}, A, 2);
    // info: 1xN for a matrix or a 3x3xN stack, as before pages had more than
    // one dimension; the page dimensions themselves beyond that.
    mxArray* info = dimension_count(A) <= 3 ? create_paged(mxDOUBLE_CLASS, {1}, A, 2)
                                            : create_paged(mxDOUBLE_CLASS, {}, A, 2);
    SolverFailure failure;
    if (n != 0 && single)
        failure = solve_single(static_cast<const float*>(mxGetData(A)), static_cast<float*>(mxGetData(R)),
                               mxGetPr(info), n, method, maxit);
    else if (n != 0)
        failure = solve_double(static_cast<const double*>(mxGetData(A)), mxGetPr(R), mxGetPr(info), n,
                               method, maxit);
    if (failure.failed) {
        mxDestroyArray(R);
        mxDestroyArray(info);
        report(module_name, failure);
    }

    plhs[0] = R;
    if (nlhs == 2)
        plhs[1] = info;
    else
        mxDestroyArray(info);
}
