// C interface over maxtrace() and maxtrace_batch().
//
// A C caller cannot catch a C++ exception, and one that unwinds through a C
// frame is undefined behaviour, so each entry point turns every exception into
// a return code here: a stop of the singular-value path into its code, anything
// else (there is nothing else today, but the guard costs nothing) into
// MAXTRACE_ERROR_INTERNAL. Results are never left half written: on any
// non-success outcome R holds quiet NaN, which no one can mistake for a
// rotation.
#include "maxtrace/maxtrace.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "maxtrace/batch.hpp"
#include "maxtrace/maxtrace.hpp"

namespace {

void fill_nan(double* R, std::size_t count) noexcept {
    std::fill(R, R + count, std::numeric_limits<double>::quiet_NaN());
}

}  // namespace

extern "C" int maxtrace_solve(const double A[9], double R[9], int method, int maxit, int* info) {
    if (A == nullptr || R == nullptr || info == nullptr) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    try {
        // maxtrace() uses its matrix as scratch; the caller's A is const, and
        // copying it first also makes R == A safe.
        maxtrace::Mat3 a;
        std::copy(A, A + 9, a.begin());
        maxtrace::Mat3 r;
        int status = 0;
        maxtrace::maxtrace(a, r, method, maxit, status);
        std::copy(r.begin(), r.end(), R);
        *info = status;
        return MAXTRACE_OK;
    } catch (const maxtrace::stop_error& stop) {
        fill_nan(R, 9);
        *info = -stop.code();
        return stop.code();
    } catch (...) {
        fill_nan(R, 9);
        *info = MAXTRACE_ERROR_INTERNAL;
        return MAXTRACE_ERROR_INTERNAL;
    }
}

extern "C" int maxtrace_solve_batch(const double* A, double* R, int* info, size_t n, int method,
                                    int maxit, unsigned threads) {
    if (n == 0) {
        return MAXTRACE_OK;
    }
    if (A == nullptr || R == nullptr || info == nullptr) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    // No caller can hold 9*n doubles when 9*n overflows; such an n is a
    // mistake (a negative count converted to size_t, say), not a batch.
    if (n > std::numeric_limits<std::size_t>::max() / 9) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    try {
        maxtrace::maxtrace_batch(A, R, info, n, method, maxit, threads);
        return MAXTRACE_OK;
    } catch (...) {
        fill_nan(R, 9 * n);
        std::fill(info, info + n, MAXTRACE_ERROR_INTERNAL);
        return MAXTRACE_ERROR_INTERNAL;
    }
}
