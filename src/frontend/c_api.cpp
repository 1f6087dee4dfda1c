// C interface over maxtrace() and maxtrace_batch().
//
// A C caller cannot catch a C++ exception, and one that unwinds through a C
// frame is undefined behaviour, so each entry point turns every exception into
// a return code here: a stop of the singular-value path into its code, anything
// else (there is nothing else today, but the guard costs nothing) into
// MAXTRACE_ERROR_INTERNAL. Results are never left half written: on any
// non-success outcome R holds quiet NaN, which no one can mistake for a
// rotation.
#include "common/arithmetic_guard.hpp"
#include "maxtrace/maxtrace.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "maxtrace/batch.hpp"
#include "maxtrace/derivative.hpp"
#include "maxtrace/maxtrace.hpp"

namespace {

template <class T>
void fill_nan(T* R, std::size_t count) noexcept {
    std::fill(R, R + count, std::numeric_limits<T>::quiet_NaN());
}

// Whether an array of 9*n values of T can exist at all: no object is larger
// than PTRDIFF_MAX bytes, so any n beyond that is a mistake (a negative count
// converted to size_t, say), not a batch, and reading 9*n values for it would
// run past the caller's buffers.
template <class T>
bool matrices_can_exist(std::size_t n) noexcept {
    const std::size_t largest_object = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    return n <= largest_object / (9 * sizeof(T));
}

// The same for 9*n doubles and n ints.
bool batch_size_can_exist(std::size_t n) noexcept {
    const std::size_t largest_object = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    return matrices_can_exist<double>(n) && n <= largest_object / sizeof(int);
}

// maxtrace_optimal_rotation and its float form. Copying A first makes R == A
// safe.
template <class T>
int optimal_rotation_of_one(const T* A, T* R) {
    if (A == nullptr || R == nullptr) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    std::array<T, 9> a;
    std::copy(A, A + 9, a.begin());
    const std::array<T, 9> r = maxtrace::optimal_rotation(a);
    std::copy(r.begin(), r.end(), R);
    return MAXTRACE_OK;
}

// maxtrace_optimal_rotation_batch and its float form.
template <class T>
int optimal_rotation_of_batch(const T* A, T* R, std::size_t n, unsigned threads) {
    if (n == 0) {
        return MAXTRACE_OK;
    }
    if (A == nullptr || R == nullptr || !matrices_can_exist<T>(n)) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    try {
        maxtrace::optimal_rotation_batch(A, R, n, threads);
        return MAXTRACE_OK;
    } catch (...) {
        fill_nan(R, 9 * n);
        return MAXTRACE_ERROR_INTERNAL;
    }
}

}  // namespace

extern "C" int maxtrace_solve(const double A[9], double R[9], int method, int maxit, int* info) {
    if (A == nullptr || R == nullptr || info == nullptr) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    try {
        // Copying A first makes R == A safe.
        maxtrace::Mat3 a;
        std::copy(A, A + 9, a.begin());
        const maxtrace::Result result = maxtrace::solve(a, method, maxit);
        std::copy(result.R.begin(), result.R.end(), R);
        *info = result.info;
        return MAXTRACE_OK;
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
    if (!batch_size_can_exist(n)) {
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

extern "C" int maxtrace_optimal_rotation(const double A[9], double R[9]) {
    return optimal_rotation_of_one(A, R);
}

extern "C" int maxtrace_optimal_rotation_batch(const double* A, double* R, size_t n, unsigned threads) {
    return optimal_rotation_of_batch(A, R, n, threads);
}

extern "C" int maxtrace_optimal_rotation_jvp(const double A[9], const double dA[9], double R[9], double dR[9]) {
    if (A == nullptr || dA == nullptr || R == nullptr || dR == nullptr) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    // Copies first: the outputs may be the input arrays.
    maxtrace::Mat3 a, da;
    std::copy(A, A + 9, a.begin());
    std::copy(dA, dA + 9, da.begin());
    const maxtrace::Tangent t = maxtrace::optimal_rotation_jvp(a, da);
    std::copy(t.R.begin(), t.R.end(), R);
    std::copy(t.dR.begin(), t.dR.end(), dR);
    return MAXTRACE_OK;
}

extern "C" int maxtrace_optimal_rotation_vjp(const double A[9], const double gR[9], double gA[9]) {
    if (A == nullptr || gR == nullptr || gA == nullptr) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    maxtrace::Mat3 a, g;
    std::copy(A, A + 9, a.begin());
    std::copy(gR, gR + 9, g.begin());
    const maxtrace::Mat3 result = maxtrace::optimal_rotation_vjp(a, g);
    std::copy(result.begin(), result.end(), gA);
    return MAXTRACE_OK;
}

extern "C" int maxtrace_optimal_rotation_condition(const double A[9], double* kappa) {
    if (A == nullptr || kappa == nullptr) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    maxtrace::Mat3 a;
    std::copy(A, A + 9, a.begin());
    *kappa = maxtrace::optimal_rotation_condition(a);
    return MAXTRACE_OK;
}

extern "C" int maxtrace_optimal_rotation_jvp_batch(const double* A, const double* dA, double* R, double* dR,
                                                   size_t n, unsigned threads) {
    if (n == 0) {
        return MAXTRACE_OK;
    }
    if (A == nullptr || dA == nullptr || R == nullptr || dR == nullptr || !batch_size_can_exist(n)) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    try {
        maxtrace::optimal_rotation_jvp_batch(A, dA, R, dR, n, threads);
        return MAXTRACE_OK;
    } catch (...) {
        fill_nan(R, 9 * n);
        fill_nan(dR, 9 * n);
        return MAXTRACE_ERROR_INTERNAL;
    }
}

extern "C" int maxtrace_optimal_rotation_vjp_batch(const double* A, const double* gR, double* gA, size_t n,
                                                   unsigned threads) {
    if (n == 0) {
        return MAXTRACE_OK;
    }
    if (A == nullptr || gR == nullptr || gA == nullptr || !batch_size_can_exist(n)) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    try {
        maxtrace::optimal_rotation_vjp_batch(A, gR, gA, n, threads);
        return MAXTRACE_OK;
    } catch (...) {
        fill_nan(gA, 9 * n);
        return MAXTRACE_ERROR_INTERNAL;
    }
}

extern "C" int maxtrace_optimal_rotation_hvp(const double A[9], const double gR[9], const double dA[9],
                                             double H[9]) {
    if (A == nullptr || gR == nullptr || dA == nullptr || H == nullptr) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    maxtrace::Mat3 a, g, d;
    std::copy(A, A + 9, a.begin());
    std::copy(gR, gR + 9, g.begin());
    std::copy(dA, dA + 9, d.begin());
    const maxtrace::Mat3 result = maxtrace::optimal_rotation_hvp(a, g, d);
    std::copy(result.begin(), result.end(), H);
    return MAXTRACE_OK;
}

extern "C" int maxtrace_optimal_rotation_hvp_batch(const double* A, const double* gR, const double* dA, double* H,
                                                   size_t n, unsigned threads) {
    if (n == 0) {
        return MAXTRACE_OK;
    }
    if (A == nullptr || gR == nullptr || dA == nullptr || H == nullptr || !batch_size_can_exist(n)) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    try {
        maxtrace::optimal_rotation_hvp_batch(A, gR, dA, H, n, threads);
        return MAXTRACE_OK;
    } catch (...) {
        fill_nan(H, 9 * n);
        return MAXTRACE_ERROR_INTERNAL;
    }
}

extern "C" int maxtrace_optimal_rotation_f32(const float A[9], float R[9]) {
    return optimal_rotation_of_one(A, R);
}

extern "C" int maxtrace_optimal_rotation_batch_f32(const float* A, float* R, size_t n, unsigned threads) {
    return optimal_rotation_of_batch(A, R, n, threads);
}
