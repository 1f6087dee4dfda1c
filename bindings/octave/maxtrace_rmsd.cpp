// Host gateway rmsd = maxtrace_rmsd(X, ref) and maxtrace_rmsd(X, ref, w): the
// least root-mean-square distance of every frame of a trajectory to a
// reference after the optimal rotation and translation, frames as n-by-3
// pages of X (n-by-3-by-F, points as rows). Bit for bit the C++ library's
// rmsd_to_reference() on the frames.
//
// An n-by-3-by-F host array holds coordinate j of point k of frame f at
// k + n j + 3 n f: the library reads it in place through those strides
// (no copy); only the reference is laid out as rows.
#include "api_version.hpp"
#include "gateway_checks.hpp"

#include "maxtrace/trajectory.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

constexpr const char* module_name = "maxtrace_rmsd";

// Index k is zero-based and linear in the host's column-major order. An array that is not single
// is read as double, so the class check must come before the first call.
double entry(const mxArray* array, std::size_t k) {
    return mxIsSingle(array) ? static_cast<double>(static_cast<const float*>(mxGetData(array))[k])
                             : static_cast<const double*>(mxGetData(array))[k];
}

// Returns count itself when every entry is finite, so callers compare the result with the count
// they passed.
std::size_t first_non_finite_entry(const mxArray* array, std::size_t count) {
    return mxIsSingle(array) ? maxtrace_mex::first_non_finite(static_cast<const float*>(mxGetData(array)), count)
                             : maxtrace_mex::first_non_finite(static_cast<const double*>(mxGetData(array)), count);
}

// Builds a view that borrows X's memory, so X must outlive it and T must match X's class. Strides
// count elements, not bytes: with n = 4, coordinate 2 of point 1 in frame 2 lies at 1 + 4*2 + 12*2
// = 33.
template <class T>
maxtrace::Frames<T> frames_of(const mxArray* X, std::size_t n, std::size_t frames) {
    maxtrace::Frames<T> f;
    f.data = static_cast<const T*>(mxGetData(X));
    f.count = frames;
    f.atoms = n;
    f.frame_stride = static_cast<std::ptrdiff_t>(3 * n);
    f.atom_stride = 1;
    f.coordinate_stride = static_cast<std::ptrdiff_t>(n);
    return f;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    using namespace maxtrace_mex;

    if (nrhs != 2 && nrhs != 3)
        fail(module_name, "nargin", "two or three inputs are required (X, ref[, w]); %d given.", nrhs);
    if (nlhs > 1) fail(module_name, "nargout", "one output (rmsd) is returned; %d requested.", nlhs);
    const mxArray* X = prhs[0];
    const mxArray* ref = prhs[1];
    const mxArray* w = nrhs == 3 ? prhs[2] : nullptr;
    check_array_class(module_name, X, "X", Empty::allowed, Precision::double_or_single);
    check_array_class(module_name, ref, "ref", Empty::allowed, Precision::double_or_single);
    const std::size_t n = extent(X, 0);
    // ref must be exactly two-dimensional, while X may have further dimensions; an X with only two
    // is a single frame.
    if (extent(X, 1) != 3 || dimension_count(ref) != 2 || extent(ref, 0) != n || extent(ref, 1) != 3)
        fail(module_name, "dimensions",
             "X must hold frames as n-by-3 pages (n-by-3-by-F, a point per row) and ref be n-by-3, with the same n.");
    if (n == 0) fail(module_name, "empty", "X and ref must hold at least one point.");
    std::size_t frames = 1;
    // All dimensions past the second are flattened into one frame count: n-by-3-by-4-by-5 gives 20
    // frames, and a zero extent gives none.
    for (std::size_t d = 2; d < dimension_count(X); ++d) frames *= extent(X, d);
    const std::size_t count = 3 * n * frames;
    for (const mxArray* array : {X, ref}) {
        // If the caller passes the same array twice, the test picks count both times. That still
        // fits, because ref is two-dimensional, so frames is 1 and count equals 3n.
        const std::size_t size = array == X ? count : 3 * n;
        const std::size_t bad = first_non_finite_entry(array, size);
        if (bad != size)
            fail(module_name, "nonFinite", "%s contains NaN or Inf; the coordinates must be finite.",
                 array == X ? "X" : "ref");
    }
    std::vector<double> weights;
    if (w != nullptr) {
        check_array_class(module_name, w, "w", Empty::allowed, Precision::double_or_single);
        // Only the number of elements is compared, so a row and a column are both accepted.
        if (static_cast<std::size_t>(mxGetNumberOfElements(w)) != n)
            fail(module_name, "weightsSize", "w must hold one weight per point (a vector of %zu).", n);
        bool any_positive = false;
        for (std::size_t k = 0; k < n; ++k) {
            const double value = entry(w, k);
            // The negated comparison also catches NaN, for which value >= 0 is false; isfinite
            // then rejects positive infinity.
            if (!(value >= 0) || !std::isfinite(value))
                fail(module_name, "weights", "w(%zu) is %g; weights must be nonnegative and finite.", k + 1, value);
            any_positive = any_positive || value > 0;
            weights.push_back(value);
        }
        if (!any_positive) fail(module_name, "weights", "the weights are all zero; at least one must be positive.");
    }
    // Single in, single out (computed in double, rounded once).
    const bool single = mxIsSingle(X) || mxIsSingle(ref) || (w != nullptr && mxIsSingle(w));
    const std::size_t element = single ? sizeof(float) : sizeof(double);
    check_memory(module_name, frames, element, 0);
    // Allocated before the guarded block, so the failure branch below has to destroy it.
    mxArray* rmsd = create_paged(single ? mxSINGLE_CLASS : mxDOUBLE_CLASS, {1, 1}, X, 2);

    const SolverFailure failure = guarded([&] {
        std::vector<double> rows(3 * n), result(frames);
        // Transposes the column-major reference into point-after-point order: with n = 4,
        // coordinate 2 of point 1 moves from entry 9 to rows[5].
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < 3; ++j) rows[3 * k + j] = entry(ref, k + n * j);
        maxtrace::FitOptions o;
        o.weights = w != nullptr ? weights.data() : nullptr;
        // The branch follows X's own class, not single: a double X with a single ref gives single
        // output, yet its memory must still be read as double.
        if (mxIsSingle(X))
            maxtrace::rmsd_to_reference(frames_of<float>(X, n, frames), rows.data(), result.data(), o);
        else
            maxtrace::rmsd_to_reference(frames_of<double>(X, n, frames), rows.data(), result.data(), o);
        if (single)
            std::transform(result.begin(), result.end(), static_cast<float*>(mxGetData(rmsd)),
                           [](double x) { return static_cast<float>(x); });
        else
            std::copy(result.begin(), result.end(), static_cast<double*>(mxGetData(rmsd)));
    });
    // The work vectors are local to the lambda and already released here, leaving the output array
    // to free before the error is reported.
    if (failure.failed) {
        mxDestroyArray(rmsd);
        report(module_name, failure);
    }
    // Set even when nlhs is 0, since the host then shows the value as ans.
    plhs[0] = rmsd;
}
