// C interface over maxtrace::align().
//
// Every argument error is found here, before the C++ routine is called, so
// that the return code says which kind of failure it was and nothing is
// written; any exception that still arises (there is none today, but a C
// caller cannot catch one, and unwinding through a C frame is undefined) is
// turned into MAXTRACE_ERROR_INTERNAL with NaN results.
#include "common/arithmetic_guard.hpp"

#include "maxtrace/align.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/fp_environment.hpp"
#include "maxtrace/align.hpp"

namespace {

// Finite, nonnegative and not all zero: what maxtrace::align() accepts.
bool weights_are_valid(const double* w, std::size_t n) noexcept {
    bool any_positive = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (!(w[k] >= 0.0) || !std::isfinite(w[k])) return false;
        any_positive = any_positive || w[k] > 0.0;
    }
    return any_positive;
}

// Whether 3*n doubles can exist at all (no object exceeds PTRDIFF_MAX bytes):
// a larger n is a mistake, such as a negative count converted to size_t.
bool point_count_can_exist(std::size_t n) noexcept {
    const std::size_t largest_object = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    return n <= largest_object / (3 * sizeof(double));
}

}  // namespace

extern "C" int maxtrace_align(const double* P, const double* Q, const double* w, size_t n, double R[9],
                              double t[3], double* rmsd) {
    // The weights' check compares, and a NaN weight would raise the
    // invalid-operation exception a trapping caller has unmasked.
    const maxtrace::detail::DefaultArithmetic default_arithmetic;
    if (P == nullptr || Q == nullptr || R == nullptr || t == nullptr || rmsd == nullptr || n == 0 ||
        !point_count_can_exist(n)) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    if (w != nullptr && !weights_are_valid(w, n)) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    try {
        const maxtrace::Alignment a = maxtrace::align(P, Q, n, w);
        std::copy(a.R.begin(), a.R.end(), R);
        std::copy(a.t.begin(), a.t.end(), t);
        *rmsd = a.rmsd;
        return MAXTRACE_OK;
    } catch (...) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        std::fill(R, R + 9, nan);
        std::fill(t, t + 3, nan);
        *rmsd = nan;
        return MAXTRACE_ERROR_INTERNAL;
    }
}

extern "C" int maxtrace_align_similarity(const double* P, const double* Q, const double* w, size_t n, double R[9],
                                         double t[3], double* scale, double* rmsd) {
    const maxtrace::detail::DefaultArithmetic default_arithmetic;
    if (P == nullptr || Q == nullptr || R == nullptr || t == nullptr || scale == nullptr || rmsd == nullptr ||
        n == 0 || !point_count_can_exist(n)) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    if (w != nullptr && !weights_are_valid(w, n)) return MAXTRACE_ERROR_ARGUMENT;
    try {
        const maxtrace::Similarity a = maxtrace::align_similarity(P, Q, n, w);
        std::copy(a.R.begin(), a.R.end(), R);
        std::copy(a.t.begin(), a.t.end(), t);
        *scale = a.scale;
        *rmsd = a.rmsd;
        return MAXTRACE_OK;
    } catch (...) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        std::fill(R, R + 9, nan);
        std::fill(t, t + 3, nan);
        *scale = nan;
        *rmsd = nan;
        return MAXTRACE_ERROR_INTERNAL;
    }
}
