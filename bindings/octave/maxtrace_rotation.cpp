// Host gateway R = maxtrace_rotation(A): the exact route, optimal_rotation,
// for a 3x3 matrix or an array of 3x3 pages (3x3xN, 3x3xPxQx...), R of A's
// shape and class. Bit for bit the C++ library's optimal_rotation() of every
// page, its double route for double pages and its single-precision route for
// single ones; pages are shared out over threads (MAXTRACE_NUM_THREADS, or
// the CPUs the host may use).
//
// [R, dR] = maxtrace_rotation(A, dA) adds the derivative of R in the
// direction dA (double pages of A's size), bit for bit the library's
// optimal_rotation_jvp() of every page; [R, dR, H] = maxtrace_rotation(A,
// dA, gR) also the second derivative, H = optimal_rotation_hvp(A, gR, dA)
// page by page (the derivative along dA of the gradient of sum(gR .* R)).
//
// The checks are those of the existing modules, in the same order and with
// the same reasons, apart from the argument counts (one to three inputs, as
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

/// An operand X of the derivatives (dA, gR): a real full double array of
/// A's size with finite entries; its data.
const double* derivative_operand(const mxArray* A, const mxArray* X, const char* name, std::size_t n) {
    using namespace maxtrace_mex;
    check_array_class(module_name, X, name, Empty::allowed, Precision::double_only);
    const std::size_t dims = dimension_count(A);
    bool same = dimension_count(X) == dims;
    for (std::size_t k = 0; same && k < dims; ++k) same = extent(X, k) == extent(A, k);
    if (!same) fail(module_name, "dimensions", "%s must have the size of A.", name);
    const double* x = static_cast<const double*>(mxGetData(X));
    const std::size_t bad = first_non_finite(x, 9 * n);
    if (bad != 9 * n)
        fail(module_name, "nonFinite", "%s(:,:,%zu) contains NaN or Inf; its entries must be finite.", name,
             bad / 9 + 1);
    return x;
}

/// [R, dR] = maxtrace_rotation(A, dA) and, with gR,
/// [R, dR, H] = maxtrace_rotation(A, dA, gR): double pages only.
void rotation_and_derivatives(int nlhs, mxArray* plhs[], const mxArray* A, const mxArray* dA, const mxArray* gR) {
    using namespace maxtrace_mex;
    // The rotation alone takes single pages too; the derivatives do not, and
    // the message says so rather than only that A must be double.
    const char* form = gR != nullptr ? "the derivatives [R, dR, H] = maxtrace_rotation(A, dA, gR) are"
                                     : "the derivative [R, dR] = maxtrace_rotation(A, dA) is";
    for (const auto& [array, name] : {std::pair{A, "A"}, std::pair{dA, "dA"}, std::pair{gR, "gR"}})
        if (array != nullptr && !mxIsDouble(array))
            fail(module_name, "notDouble", "%s computed in double only: %s must be a real double array; it is of class %s.",
                 form, name, mxGetClassName(array));
    check_array_class(module_name, A, "A", Empty::allowed, Precision::double_only);
    check_array_class(module_name, dA, "dA", Empty::allowed, Precision::double_only);
    if (gR != nullptr) check_array_class(module_name, gR, "gR", Empty::allowed, Precision::double_only);
    const std::size_t n = check_page_dimensions(module_name, A);
    const double* da = derivative_operand(A, dA, "dA", n);
    const double* gr = gR != nullptr ? derivative_operand(A, gR, "gR", n) : nullptr;
    const double* a = static_cast<const double*>(mxGetData(A));
    const std::size_t bad = first_non_finite(a, 9 * n);
    if (bad != 9 * n)
        fail(module_name, "nonFinite", "A(:,:,%zu) contains NaN or Inf; its entries must be finite.", bad / 9 + 1);
    const bool second = gR != nullptr && nlhs > 2;
    check_memory(module_name, n, (second ? 27 : 18) * sizeof(double), 0);
    mxArray* outputs[3] = {create_paged(mxDOUBLE_CLASS, {3, 3}, A, 2), create_paged(mxDOUBLE_CLASS, {3, 3}, A, 2),
                           second ? create_paged(mxDOUBLE_CLASS, {3, 3}, A, 2) : nullptr};
    double* r = static_cast<double*>(mxGetData(outputs[0]));
    double* dr = static_cast<double*>(mxGetData(outputs[1]));
    double* h = second ? static_cast<double*>(mxGetData(outputs[2])) : nullptr;
    const SolverFailure failure = n == 0 ? SolverFailure{} : guarded([&] {
        solve_in_rounds(n, maxtrace::detail::kFirstRoundDerivatives, maxtrace::detail::kMinExactMatricesPerThread,
                        [&](std::size_t begin, std::size_t end) {
            maxtrace::optimal_rotation_jvp_batch(a + 9 * begin, da + 9 * begin, r + 9 * begin, dr + 9 * begin,
                                                 end - begin);
            if (second)
                maxtrace::optimal_rotation_hvp_batch(a + 9 * begin, gr + 9 * begin, da + 9 * begin, h + 9 * begin,
                                                     end - begin);
        });
    });
    if (failure.failed) {
        for (mxArray* output : outputs)
            if (output != nullptr) mxDestroyArray(output);
        report(module_name, failure);
    }
    for (int k = 0; k < 3; ++k) {
        if (k < (nlhs > 1 ? nlhs : 1)) {
            plhs[k] = outputs[k];
        } else if (outputs[k] != nullptr) {
            mxDestroyArray(outputs[k]);
        }
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    using namespace maxtrace_mex;

    if (nrhs < 1 || nrhs > 3)
        fail(module_name, "nargin", "one to three inputs are required (A, dA, gR); %d given.", nrhs);
    static const char* const returned[] = {"one output (R) is returned", "two outputs (R, dR) are returned",
                                           "three outputs (R, dR, H) are returned"};
    if (nlhs > nrhs)
        fail(module_name, "nargout", "%s for %d input%s; %d requested.", returned[nrhs - 1], nrhs,
             nrhs == 1 ? "" : "s", nlhs);
    if (nrhs > 1) {
        rotation_and_derivatives(nlhs, plhs, prhs[0], prhs[1], nrhs == 3 ? prhs[2] : nullptr);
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
        solve_in_rounds(n, maxtrace::detail::kFirstRoundExactMatrices, maxtrace::detail::kMinExactMatricesPerThread,
                        [&](std::size_t begin, std::size_t end) {
            if (single)
                maxtrace::optimal_rotation_batch(static_cast<const float*>(mxGetData(A)) + 9 * begin,
                                                 static_cast<float*>(mxGetData(R)) + 9 * begin, end - begin);
            else
                maxtrace::optimal_rotation_batch(static_cast<const double*>(mxGetData(A)) + 9 * begin,
                                                 static_cast<double*>(mxGetData(R)) + 9 * begin, end - begin);
        });
    });
    if (failure.failed) {
        mxDestroyArray(R);
        report(module_name, failure);
    }
    plhs[0] = R;
}
