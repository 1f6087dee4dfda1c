// Host gateway [R, t, rmsd] = maxtrace_align(P, Q) and maxtrace_align(P, Q, w):
// the rotation R and translation t carrying the points P onto the points Q
// with the least weighted sum of squared distances, points as rows (n-by-3,
// as procrustes takes them) and, for many problems at once, n-by-3-by-N (or
// n-by-3-by-M-by-N...) pages. Bit for bit the C++ library's align() of every
// page; pages are shared out over threads.
//
// The host stores an n-by-3 page column by column, the library a point after
// another, so each page is transposed into the module's own buffer first.
#include "api_version.hpp"
#include "gateway_checks.hpp"

#include "maxtrace/align.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr const char* module_name = "maxtrace_align";

/// The extents of an array as text, "4x3x2", for messages.
void describe_size(const mxArray* array, char* text, std::size_t capacity) {
    std::size_t used = 0;
    text[0] = '\0';
    for (std::size_t d = 0; d < maxtrace_mex::dimension_count(array) && used + 1 < capacity; ++d) {
        const int written = std::snprintf(text + used, capacity - used, d == 0 ? "%zu" : "x%zu",
                                          maxtrace_mex::extent(array, d));
        if (written < 0) break;
        used += static_cast<std::size_t>(written);
    }
}

bool same_size(const mxArray* a, const mxArray* b) {
    const std::size_t dims = maxtrace_mex::dimension_count(a);
    if (dims != maxtrace_mex::dimension_count(b)) return false;
    for (std::size_t d = 0; d < dims; ++d)
        if (maxtrace_mex::extent(a, d) != maxtrace_mex::extent(b, d)) return false;
    return true;
}

/// Reads entry k of a double or single array as a double (exactly).
double entry(const mxArray* array, std::size_t k) {
    return mxIsSingle(array) ? static_cast<double>(static_cast<const float*>(mxGetData(array))[k])
                             : static_cast<const double*>(mxGetData(array))[k];
}

std::size_t first_non_finite_entry(const mxArray* array, std::size_t count) {
    return mxIsSingle(array) ? maxtrace_mex::first_non_finite(static_cast<const float*>(mxGetData(array)), count)
                             : maxtrace_mex::first_non_finite(static_cast<const double*>(mxGetData(array)), count);
}

/// The problem's shape: n points per page, `pages` pages.
struct Shape {
    std::size_t n;
    std::size_t pages;
};

/// P and Q: real double or single arrays of the same size, n-by-3 pages with
/// n >= 1, finite. Returns n and the number of pages.
Shape check_points(const mxArray* P, const mxArray* Q) {
    using namespace maxtrace_mex;
    check_array_class(module_name, P, "P", Empty::allowed, Precision::double_or_single);
    check_array_class(module_name, Q, "Q", Empty::allowed, Precision::double_or_single);
    char p_size[96];
    char q_size[96];
    describe_size(P, p_size, sizeof p_size);
    describe_size(Q, q_size, sizeof q_size);
    if (extent(P, 1) != 3 || !same_size(P, Q))
        fail(module_name, "dimensions",
             "P and Q must be n-by-3 point sets (a point per row) or n-by-3-by-N pages, of the same size; "
             "P is %s, Q is %s.",
             p_size, q_size);
    Shape shape{extent(P, 0), 1};
    for (std::size_t d = 2; d < dimension_count(P); ++d) shape.pages *= extent(P, d);
    if (shape.n == 0) fail(module_name, "empty", "P and Q must hold at least one point; they are %s.", p_size);
    const std::size_t count = 3 * shape.n * shape.pages;
    for (const auto& [array, name] : {std::pair<const mxArray*, const char*>{P, "P"}, {Q, "Q"}}) {
        const std::size_t bad = first_non_finite_entry(array, count);
        if (bad != count)
            fail(module_name, "nonFinite", "%s(:,:,%zu) contains NaN or Inf; the coordinates must be finite.", name,
                 bad / (3 * shape.n) + 1);
    }
    return shape;
}

/// w: real double or single, n entries (the same weights for every page) or
/// n per page (n-by-N, n-by-1-by-N...); nonnegative, finite and, on each
/// page, not all zero. Returns whether there is one set of weights per page.
bool check_weights(const mxArray* w, Shape shape) {
    using namespace maxtrace_mex;
    check_array_class(module_name, w, "w", Empty::allowed, Precision::double_or_single);
    const std::size_t count = static_cast<std::size_t>(mxGetNumberOfElements(w));
    const bool shared = count == shape.n && (extent(w, 0) == shape.n || extent(w, 1) == shape.n);
    const bool per_page = count == shape.n * shape.pages && extent(w, 0) == shape.n;
    if (!shared && !per_page) {
        char w_size[96];
        describe_size(w, w_size, sizeof w_size);
        fail(module_name, "weightsSize",
             "w must hold one weight per point (a vector of %zu) or per point and page (%zu-by-%zu); it is %s.",
             shape.n, shape.n, shape.pages, w_size);
    }
    const std::size_t sets = per_page ? shape.pages : 1;
    for (std::size_t page = 0; page < sets; ++page) {
        bool any_positive = false;
        for (std::size_t k = 0; k < shape.n; ++k) {
            const double value = entry(w, page * shape.n + k);
            if (!(value >= 0) || !std::isfinite(value))
                fail(module_name, "weights", "w(%zu) is %g; weights must be nonnegative and finite.",
                     page * shape.n + k + 1, value);
            any_positive = any_positive || value > 0;
        }
        if (!any_positive)
            fail(module_name, "weights", "the weights of page %zu are all zero; at least one must be positive.",
                 page + 1);
    }
    return per_page && !shared;
}

/// Page by page, point k of an n-by-3 host page (column-major: coordinate j
/// at k + n*j) to the library's layout (point after point: 3k + j), widened
/// to double.
void to_points(const mxArray* host, std::vector<double>& points, Shape shape) {
    points.resize(3 * shape.n * shape.pages);
    for (std::size_t page = 0; page < shape.pages; ++page) {
        const std::size_t base = 3 * shape.n * page;
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < shape.n; ++k)
                points[base + 3 * k + j] = entry(host, base + shape.n * j + k);
    }
}

/// The outputs, in double, before they are stored in the host's class.
struct Results {
    std::vector<double> R, t, rmsd;
};

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    using namespace maxtrace_mex;

    if (nrhs != 2 && nrhs != 3)
        fail(module_name, "nargin", "two or three inputs are required (P, Q[, w]); %d given.", nrhs);
    if (nlhs > 3) fail(module_name, "nargout", "at most three outputs (R, t, rmsd) are returned; %d requested.", nlhs);
    const mxArray* P = prhs[0];
    const mxArray* Q = prhs[1];
    const mxArray* w = nrhs == 3 ? prhs[2] : nullptr;
    const Shape shape = check_points(P, Q);
    const bool weights_per_page = w != nullptr && check_weights(w, shape);
    // Single in (any input single), single out, as the host's own arithmetic.
    const bool single = mxIsSingle(P) || mxIsSingle(Q) || (w != nullptr && mxIsSingle(w));

    // Per page: R (9), t (3) and rmsd (1) as outputs; as buffers, both point
    // sets (6n doubles), the weights (n doubles) and the results in double
    // (13 doubles).
    const std::size_t element = single ? sizeof(float) : sizeof(double);
    check_memory(module_name, shape.pages, 13 * element, (7 * shape.n + 13) * sizeof(double));
    const mxClassID class_id = single ? mxSINGLE_CLASS : mxDOUBLE_CLASS;
    mxArray* R = create_paged(class_id, {3, 3}, P, 2);
    mxArray* t = create_paged(class_id, {1, 3}, P, 2);
    mxArray* rmsd = create_paged(class_id, {1, 1}, P, 2);

    const SolverFailure failure = guarded([&] {
        std::vector<double> P_points;
        std::vector<double> Q_points;
        to_points(P, P_points, shape);
        to_points(Q, Q_points, shape);
        std::vector<double> weights;
        if (w != nullptr) {
            weights.resize(shape.n * shape.pages);
            for (std::size_t k = 0; k < weights.size(); ++k)
                weights[k] = entry(w, weights_per_page ? k : k % shape.n);
        }
        Results results{std::vector<double>(9 * shape.pages), std::vector<double>(3 * shape.pages),
                        std::vector<double>(shape.pages)};
        const std::size_t first = std::max<std::size_t>(1, maxtrace::detail::kFirstRoundAlignPoints / shape.n);
        const std::size_t min_pages = std::max<std::size_t>(1, maxtrace::detail::kMinAlignPointsPerThread / shape.n);
        solve_in_rounds(shape.pages, first, min_pages, [&](std::size_t begin, std::size_t end) {
            const std::size_t points = 3 * shape.n * begin;
            maxtrace::align_batch(P_points.data() + points, Q_points.data() + points,
                                  w != nullptr ? weights.data() + shape.n * begin : nullptr, shape.n, end - begin,
                                  results.R.data() + 9 * begin, results.t.data() + 3 * begin,
                                  results.rmsd.data() + begin);
        });
        const std::pair<const std::vector<double>*, mxArray*> outputs[] = {
            {&results.R, R}, {&results.t, t}, {&results.rmsd, rmsd}};
        for (const auto& [values, array] : outputs) {
            if (single)
                std::transform(values->begin(), values->end(), static_cast<float*>(mxGetData(array)),
                               [](double x) { return static_cast<float>(x); });
            else
                std::copy(values->begin(), values->end(), static_cast<double*>(mxGetData(array)));
        }
    });
    if (failure.failed) {
        mxDestroyArray(R);
        mxDestroyArray(t);
        mxDestroyArray(rmsd);
        report(module_name, failure);
    }
    plhs[0] = R;
    mxArray* rest[] = {t, rmsd};
    for (int k = 1; k < 3; ++k) {
        if (nlhs > k)
            plhs[k] = rest[k - 1];
        else
            mxDestroyArray(rest[k - 1]);
    }
}
