// Host gateway R = maxtrace_rotation(A): the exact route, optimal_rotation,
// for a 3x3 matrix or an array of 3x3 pages (3x3xN, 3x3xPxQx...), R of A's
// shape and class. Bit for bit the C++ library's optimal_rotation() of every
// page, its double route for double pages and its single-precision route for
// single ones; pages are shared out over threads (MAXTRACE_NUM_THREADS, or
// the CPUs the host may use).
//
// [R, dR] = maxtrace_rotation(A, dA) adds the derivative of R in the
// direction dA (double pages of A's size), bit for bit the library's
// optimal_rotation_jvp() of every page.
//
// The checks are those of the existing modules, in the same order and with
// the same reasons, apart from the argument counts (one or two inputs, as
// many outputs) and the absence of method and maxit.
#include "api_version.hpp"
#include "gateway_checks.hpp"

#include "maxtrace/batch.hpp"

#include <cstddef>
#include <utility>

namespace {

constexpr const char* module_name = "maxtrace_rotation";

}  // namespace

namespace {

/// [R, dR] = maxtrace_rotation(A, dA): double pages only.
void rotation_and_derivative(int nlhs, mxArray* plhs[], const mxArray* A, const mxArray* dA) {
    using namespace maxtrace_mex;
    // The rotation alone takes single pages too; the derivative does not, and
    // the message says so rather than only that A must be double.
    for (const auto& [array, name] : {std::pair{A, "A"}, std::pair{dA, "dA"}})
        if (!mxIsDouble(array))
            fail(module_name, "notDouble",
                 "the derivative [R, dR] = maxtrace_rotation(A, dA) is computed in double only: "
                 "%s must be a real double array; it is of class %s.",
                 name, mxGetClassName(array));
    check_array_class(module_name, A, "A", Empty::allowed, Precision::double_only);
    check_array_class(module_name, dA, "dA", Empty::allowed, Precision::double_only);
    const std::size_t n = check_page_dimensions(module_name, A);
    const std::size_t dims = dimension_count(A);
    bool same = dimension_count(dA) == dims;
    for (std::size_t k = 0; same && k < dims; ++k) same = extent(dA, k) == extent(A, k);
    if (!same) fail(module_name, "dimensions", "dA must have the size of A.");
    const double* a = static_cast<const double*>(mxGetData(A));
    const double* da = static_cast<const double*>(mxGetData(dA));
    std::size_t bad = first_non_finite(a, 9 * n);
    if (bad != 9 * n)
        fail(module_name, "nonFinite", "A(:,:,%zu) contains NaN or Inf; its entries must be finite.", bad / 9 + 1);
    bad = first_non_finite(da, 9 * n);
    if (bad != 9 * n)
        fail(module_name, "nonFinite", "dA(:,:,%zu) contains NaN or Inf; its entries must be finite.", bad / 9 + 1);
    check_memory(module_name, n, 18 * sizeof(double), 0);
    mxArray* R = create_paged(mxDOUBLE_CLASS, {3, 3}, A, 2);
    mxArray* dR = create_paged(mxDOUBLE_CLASS, {3, 3}, A, 2);
    const SolverFailure failure = n == 0 ? SolverFailure{} : guarded([&] {
        maxtrace::optimal_rotation_jvp_batch(a, da, static_cast<double*>(mxGetData(R)),
                                             static_cast<double*>(mxGetData(dR)), n);
    });
    if (failure.failed) {
        mxDestroyArray(R);
        mxDestroyArray(dR);
        report(module_name, failure);
    }
    plhs[0] = R;
    if (nlhs > 1) {
        plhs[1] = dR;
    } else {
        mxDestroyArray(dR);
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    using namespace maxtrace_mex;

    if (nrhs != 1 && nrhs != 2)
        fail(module_name, "nargin", "one or two inputs are required (A, dA); %d given.", nrhs);
    if (nlhs > nrhs)
        fail(module_name, "nargout", "%s for %d input%s; %d requested.",
             nrhs == 1 ? "one output (R) is returned" : "two outputs (R, dR) are returned", nrhs,
             nrhs == 1 ? "" : "s", nlhs);
    if (nrhs == 2) {
        rotation_and_derivative(nlhs, plhs, prhs[0], prhs[1]);
        return;
    }
    const mxArray* A = prhs[0];
    check_matrix_class(module_name, A, Empty::allowed, Precision::double_or_single);
    const std::size_t n = check_page_dimensions(module_name, A);
    const bool single = mxIsSingle(A);
    const std::size_t bad = single ? first_non_finite(static_cast<const float*>(mxGetData(A)), 9 * n)
                                   : first_non_finite(static_cast<const double*>(mxGetData(A)), 9 * n);
    if (bad != 9 * n)
        fail(module_name, "nonFinite", "A(:,:,%zu) contains NaN or Inf; its entries must be finite.", bad / 9 + 1);

    // R has A's shape and class; neither route allocates.
    check_memory(module_name, n, 9 * (single ? sizeof(float) : sizeof(double)), 0);
    mxArray* R = create_paged(single ? mxSINGLE_CLASS : mxDOUBLE_CLASS, {3, 3}, A, 2);
    const SolverFailure failure = n == 0 ? SolverFailure{} : guarded([&] {
        if (single)
            maxtrace::optimal_rotation_batch(static_cast<const float*>(mxGetData(A)),
                                             static_cast<float*>(mxGetData(R)), n);
        else
            maxtrace::optimal_rotation_batch(static_cast<const double*>(mxGetData(A)),
                                             static_cast<double*>(mxGetData(R)), n);
    });
    if (failure.failed) {
        mxDestroyArray(R);
        report(module_name, failure);
    }
    plhs[0] = R;
}
