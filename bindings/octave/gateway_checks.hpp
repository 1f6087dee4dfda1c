// Input checks, error reporting and solver guarding shared by the gateways
// of bindings/octave/gateways.txt.
//
// Every check runs before the gateway reads any data it has not yet checked,
// and every failure ends the call through the host's error function with an
// identifier "<module>:<reason>". The host's error function does not return:
// MATLAB unwinds with a long jump, Octave with a C++ exception of its own. So
// no check may run while an object with a destructor is alive, and none inside
// a try block whose catch (...) would swallow Octave's exception. The solver
// call is the only code run inside a try block; what it throws is copied into
// a plain buffer there and reported after the block has been left.
#ifndef MAXTRACE_MEX_GATEWAY_CHECKS_HPP
#define MAXTRACE_MEX_GATEWAY_CHECKS_HPP

// MATLAB: bind to the API variant with 32-bit array dimensions, which the
// module declares in mexfilerequiredapiversion. Octave has a single variant.
#if defined(MATLAB_MEX_FILE) && !defined(MX_COMPAT_32)
#define MX_COMPAT_32
#endif
#include "mex.h"
#if !defined(MATLAB_MEX_FILE)
#include <octave/quit.h>
#endif

#include "maxtrace/maxtrace.hpp"

#include "frontend/thread_pool.hpp"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <exception>
#include <initializer_list>
#include <new>

#if defined(__GNUC__)
#define MAXTRACE_MEX_PRINTF(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))
#else
#define MAXTRACE_MEX_PRINTF(fmt_index, first_arg)
#endif

// Linkage of mexfilerequiredapiversion, which each gateway defines with C
// linkage. MATLAB's own build tools may add a definition of the same entry
// point; in a MATLAB build the gateway's is weak, so that the two never clash
// at link time.
#if defined(MATLAB_MEX_FILE) && defined(__GNUC__)
#define MAXTRACE_MEX_VERSION_LINKAGE __attribute__((weak, visibility("default")))
#elif defined(__GNUC__)
#define MAXTRACE_MEX_VERSION_LINKAGE __attribute__((visibility("default")))
#else
#define MAXTRACE_MEX_VERSION_LINKAGE
#endif

namespace maxtrace_mex {

/// Ends the call with the error "<module>:<reason>" and the formatted message.
/// The message is formatted here and passed through "%s", so that a '%' in it
/// is never read as a conversion by the host.
[[noreturn]] inline void fail(const char* module, const char* reason, const char* format, ...)
    MAXTRACE_MEX_PRINTF(3, 4);

inline void fail(const char* module, const char* reason, const char* format, ...) {
    char identifier[128];
    char message[512];
    std::snprintf(identifier, sizeof identifier, "%s:%s", module, reason);
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    mexErrMsgIdAndTxt(identifier, "%s", message);
    std::abort();  // not reached: the host's error function leaves the gateway
}

/// Three inputs (A, method, maxit); at most two outputs (R, info). With no
/// output requested the host still provides one slot, for `ans`.
inline void check_argument_counts(const char* module, int nlhs, int nrhs) {
    if (nrhs != 3)
        fail(module, "nargin", "three inputs are required (A, method, maxit); %d given.", nrhs);
    if (nlhs > 2)
        fail(module, "nargout", "at most two outputs (R, info) are returned; %d requested.", nlhs);
}

/// Whether an empty A (a 3x3x0 stack in the batch gateway) is a valid input.
enum class Empty { rejected, allowed };

/// Which floating-point classes a module takes: the stack modules take single
/// as well as double (single in, single out).
enum class Precision { double_only, double_or_single };

/// `name` must be a real, full (not sparse) double array (or single, where the
/// module takes it); checked before any size is compared, so that a cell, a
/// struct or a sparse array is never looked into.
inline void check_array_class(const char* module, const mxArray* array, const char* name, Empty empty,
                              Precision precision) {
    if (precision == Precision::double_only && !mxIsDouble(array))
        fail(module, "notDouble", "%s must be a real double matrix; it is of class %s.", name,
             mxGetClassName(array));
    if (precision == Precision::double_or_single && !mxIsDouble(array) && !mxIsSingle(array))
        fail(module, "notDouble", "%s must be a real double or single array; it is of class %s.", name,
             mxGetClassName(array));
    if (mxIsComplex(array)) fail(module, "complex", "%s must be real; it is complex.", name);
    if (mxIsSparse(array)) fail(module, "sparse", "%s must be a full matrix; it is sparse.", name);
    if (empty == Empty::rejected && mxIsEmpty(array)) fail(module, "empty", "%s must not be empty.", name);
}

/// check_array_class() for the input A of the rotation modules.
inline void check_matrix_class(const char* module, const mxArray* A, Empty empty,
                               Precision precision = Precision::double_only) {
    check_array_class(module, A, "A", empty, precision);
}

/// Number of dimensions and the extent of dimension k (from 0), as size_t:
/// the host's dimension type is signed in one host and variant, unsigned in
/// another.
inline std::size_t dimension_count(const mxArray* A) {
    return static_cast<std::size_t>(mxGetNumberOfDimensions(A));
}
inline std::size_t extent(const mxArray* A, std::size_t k) {
    return static_cast<std::size_t>(mxGetDimensions(A)[k]);
}

/// A must be exactly 3x3 (a 3x3x2 array is not, though its first two extents
/// are 3). All extents are read before any is compared.
inline void check_single_dimensions(const char* module, const mxArray* A) {
    const std::size_t dims = dimension_count(A);
    const std::size_t rows = extent(A, 0);
    const std::size_t columns = extent(A, 1);
    if (dims != 2 || rows != 3 || columns != 3)
        fail(module, "dimensions", "Incorrect dimensions of matrix A.");
}

/// A must hold 3x3 pages: 3x3, 3x3xN or 3x3xPxQx..., any extent after the
/// first two 0 or more. Returns the number of pages, the product of the
/// extents after the first two (1 for a 3x3 matrix); it cannot overflow, as
/// the host's element count is a size_t too.
inline std::size_t check_page_dimensions(const char* module, const mxArray* A) {
    const std::size_t dims = dimension_count(A);
    const std::size_t rows = extent(A, 0);
    const std::size_t columns = extent(A, 1);
    std::size_t pages = 1;
    for (std::size_t k = 2; k < dims; ++k) pages *= extent(A, k);
    if (rows != 3 || columns != 3)
        fail(module, "dimensions", "Incorrect dimensions of array A: 3x3, 3x3xN or 3x3xPxQx... expected.");
    return pages;
}

/// A real array of the host's of class `class_id`, uninitialised, with the
/// dimensions `leading` followed by A's extents from dimension `from` on
/// (leading may be empty): an output with one page per page of A. The host
/// raises its own error if it cannot allocate it.
inline mxArray* create_paged(mxClassID class_id, std::initializer_list<std::size_t> leading,
                             const mxArray* A, std::size_t from) {
    const std::size_t dims = dimension_count(A);
    const std::size_t trailing = dims > from ? dims - from : 0;
    const std::size_t count = leading.size() + trailing;
    // mxMalloc'd, so that the host frees it if its allocation below fails.
    mwSize* shape = static_cast<mwSize*>(mxMalloc((count < 2 ? 2 : count) * sizeof(mwSize)));
    std::size_t k = 0;
    for (const std::size_t extent_value : leading) shape[k++] = static_cast<mwSize>(extent_value);
    for (std::size_t d = from; d < dims; ++d) shape[k++] = static_cast<mwSize>(extent(A, d));
    while (k < 2) shape[k++] = 1;
    mxArray* array = mxCreateUninitNumericArray(static_cast<mwSize>(k), shape, class_id, mxREAL);
    mxFree(shape);
    return array;
}

/// "a" or "an" before a word of the messages (a class name: "an int8",
/// "a uint8", "a double"; or "complex", "sparse"): "an" before a, e, i or o.
inline const char* indefinite_article(const char* word) {
    switch (word[0]) {
        case 'a': case 'e': case 'i': case 'o': case 'A': case 'E': case 'I': case 'O': return "an";
        default: return "a";
    }
}

/// Rounds a scalar input to the nearest int, halves away from zero, as
/// std::lround does. The scalar must be a real, full double with exactly one
/// element, finite, and round to a value in [INT32_MIN, INT32_MAX]. The range
/// is tested on the double itself, before lround, so that lround never sees a
/// value whose result it cannot represent: x rounds into the range exactly when
/// -2147483648.5 < x < 2147483647.5, and both bounds are doubles.
/// @param[in] name "method" or "maxit": the message and the reason start with it
inline int rounded_scalar(const char* module, const mxArray* x, const char* name) {
    char reason[32];
    if (!mxIsDouble(x) || mxIsComplex(x) || mxIsSparse(x) || mxGetNumberOfElements(x) != 1) {
        std::snprintf(reason, sizeof reason, "%sNotScalar", name);
        const char* kind = mxIsComplex(x) ? "complex " : (mxIsSparse(x) ? "sparse " : "");
        const char* class_name = mxGetClassName(x);
        const std::size_t count = static_cast<std::size_t>(mxGetNumberOfElements(x));
        fail(module, reason, "%s must be a real, full double scalar; it is %s %s%s array of %zu element%s.",
             name, indefinite_article(*kind != '\0' ? kind : class_name), kind, class_name, count,
             count == 1 ? "" : "s");
    }
    const double value = *mxGetPr(x);
    if (!std::isfinite(value)) {
        std::snprintf(reason, sizeof reason, "%sNotFinite", name);
        fail(module, reason, "%s must be finite; it is %s.", name,
             std::isnan(value) ? "NaN" : (value > 0 ? "Inf" : "-Inf"));
    }
    if (!(value > -2147483648.5 && value < 2147483647.5)) {
        std::snprintf(reason, sizeof reason, "%sRange", name);
        fail(module, reason,
             "%s = %.17g rounds to a value outside the 32-bit integer range "
             "[-2147483648, 2147483647].",
             name, value);
    }
    return static_cast<int>(std::lround(value));
}

/// Index (from 0) of the first of n values that is NaN or infinite; n if none.
template <class Real>
std::size_t first_non_finite(const Real* values, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(values[k])) return k;
    return n;
}

// Ctrl-C. The host's signal handler only records the signal; a module that
// runs for seconds looks at the record between rounds of about 20 ms and, if
// the user interrupted, stops there, destroys its outputs and ends the call
// with the host's own interrupt, as the host's built-in functions do: the
// prompt comes back with nothing assigned. Octave: octave_quit() raises the
// interrupt (its exception is caught in the round loop and raised again once
// the outputs are gone). MATLAB's C API has no documented interrupt check,
// and a MATLAB build runs every call to its end, as before.

/// Thrown by the round loop when the host has an interrupt pending; the
/// host's own exception waits in pending_interrupt meanwhile.
struct Interrupted {};

#if !defined(MATLAB_MEX_FILE)
/// The host's interrupt, between the round loop and report(). The host runs
/// one module call at a time on its interpreter thread.
inline std::exception_ptr pending_interrupt;

/// Throws Interrupted if the host has an interrupt pending.
inline void check_for_interrupt() {
    try {
        octave_quit();
    } catch (...) {
        pending_interrupt = std::current_exception();
    }
    if (pending_interrupt) throw Interrupted{};
}
#else
inline void check_for_interrupt() {}
#endif

/// solve(begin, end) over [0, n) in rounds (maxtrace::detail::run_in_rounds;
/// the first of `per_thread` problems for each thread of the default count,
/// min_per_thread being the batch's smallest share), the host's interrupt
/// looked at between two of them. Run inside guarded(), which records an
/// interrupt.
template <class Solve>
void solve_in_rounds(std::size_t n, std::size_t per_thread, std::size_t min_per_thread, const Solve& solve) {
    const std::size_t first = maxtrace::detail::first_round(per_thread, 0, n, min_per_thread);
    maxtrace::detail::run_in_rounds(n, first, solve, [] {
        check_for_interrupt();
        return false;
    });
}

/// What a solver call threw, held in plain storage so that it outlives the
/// exception object: nothing is reported while an exception is in flight.
struct SolverFailure {
    bool failed = false;
    bool out_of_memory = false;  ///< a std::bad_alloc
    bool interrupted = false;    ///< the host's interrupt (Ctrl-C)
    char what[256] = {};

    void record(const char* text) noexcept {
        failed = true;
        std::snprintf(what, sizeof what, "%s", text);
    }
};

/// Runs solve() and records what escapes it. Every exception ends here: none
/// may cross into the host. (The routines called never stop: a stop of the
/// singular-value path is replaced by the exact maximiser inside them.)
template <class Solve>
SolverFailure guarded(Solve&& solve) noexcept {
    SolverFailure failure;
    try {
        solve();
    } catch (const Interrupted&) {
        failure.record("interrupted");
        failure.interrupted = true;
    } catch (const std::bad_alloc& e) {
        failure.record(e.what());
        failure.out_of_memory = true;
    } catch (const std::exception& e) {
        failure.record(e.what());
    } catch (...) {
        failure.record("unknown exception");
    }
    return failure;
}

/// Reports a recorded failure as a host error; returns if there was none.
inline void report(const char* module, const SolverFailure& failure) {
    if (!failure.failed) return;
#if !defined(MATLAB_MEX_FILE)
    if (failure.interrupted) {
        // The host's own interrupt, raised as octave_quit() raised it (the
        // host unwinds it as a C++ exception, like its errors).
        std::exception_ptr interrupt = pending_interrupt;
        pending_interrupt = nullptr;
        std::rethrow_exception(interrupt);
    }
#endif
    if (failure.out_of_memory) fail(module, "outOfMemory", "out of memory while solving (%s).", failure.what);
    fail(module, "internal", "the solver failed: %s", failure.what);
}

/// How many copies of a module's outputs the host holds at the end of a call:
/// Octave copies each output into an array of its own when the module
/// returns, while the module's array is still alive; MATLAB takes the
/// module's arrays as they are.
#if defined(MATLAB_MEX_FILE)
constexpr std::size_t host_copies_of_outputs = 1;
#else
constexpr std::size_t host_copies_of_outputs = 2;
#endif

/// Makes sure that the call's memory can be had before the host is asked for
/// any of it: for each of `count` pages, `output_bytes` of outputs (held
/// host_copies_of_outputs times at the end of the call) and `scratch_bytes`
/// of the module's own buffers. The host's own allocation failure raises the
/// host's error (Octave:bad-alloc), while the C allocator answers NULL, which
/// is reported here as <module>:outOfMemory. The probe is freed at once; with
/// an address-space limit (or no overcommit) the host's allocations then find
/// the same room, unless something else takes it in between.
inline void check_memory(const char* module, std::size_t count, std::size_t output_bytes,
                         std::size_t scratch_bytes) {
    const std::size_t most = static_cast<std::size_t>(-1);
    const bool page_overflows = output_bytes > (most - scratch_bytes) / host_copies_of_outputs;
    const std::size_t page = page_overflows ? most : host_copies_of_outputs * output_bytes + scratch_bytes;
    if (count == 0 || page == 0) return;
    const bool overflows = page_overflows || count > most / page;
    void* probe = overflows ? nullptr : std::malloc(count * page);
    if (probe == nullptr)
        fail(module, "outOfMemory",
             "out of memory: %zu pages of %zu bytes of results and %zu bytes of buffers cannot be had.",
             count, output_bytes, scratch_bytes);
    std::free(probe);
}

}  // namespace maxtrace_mex

#endif  // MAXTRACE_MEX_GATEWAY_CHECKS_HPP
