// C interface over the trajectory routines: each call turns the C++ errors
// into return codes (std::invalid_argument: an argument error, found before
// anything is written; anything else, such as running out of memory:
// MAXTRACE_ERROR_INTERNAL), so that no exception crosses into C.
#include "common/arithmetic_guard.hpp"

#include "maxtrace/trajectory.h"

#include <cstddef>
#include <limits>
#include <stdexcept>

#include "maxtrace/trajectory.hpp"

namespace {

// Whether frames * atoms * 3 elements of `size` bytes can exist at all (no
// object exceeds PTRDIFF_MAX bytes): a larger count is a mistake, such as a
// negative count converted to size_t.
bool can_exist(std::size_t frames, std::size_t atoms, std::size_t size) noexcept {
    // Dividing the limit rather than multiplying the counts keeps the test itself from
    // overflowing. With 8-byte elements and a 64-bit ptrdiff_t, largest is 384307168202282325 atom
    // positions, so 100 atoms allow at most 3843071682022823 frames, while a frame count of -1
    // converted to size_t is refused even for one atom.
    const std::size_t largest = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / (3 * size);
    // Zero atoms is tested first because it would otherwise be the divisor. It passes with any
    // frame count, so a true result puts no bound on frames in that case.
    return atoms == 0 || frames <= largest / atoms;
}

// Runs the callable exactly once and maps how it ends to a return code. Being noexcept, it must
// let nothing escape, since an exception leaving it would end the process; the catch-all provides
// for that.
template <class Call>
int guarded(Call call) noexcept {
    try {
        call();
        return MAXTRACE_OK;
    } catch (const std::invalid_argument&) {
        // This handler has to stand before the catch-all: handlers are tried in order, and only
        // here is a caller's mistake told apart from an internal failure.
        return MAXTRACE_ERROR_ARGUMENT;
    } catch (...) {
        return MAXTRACE_ERROR_INTERNAL;
    }
}

// Gathers the loose C arguments into the options shared by series and matrix. Nothing is checked
// here; superpose fills its own options type, which has more fields.
maxtrace::FitOptions fit(const double* w, const std::size_t* indices, std::size_t selected, unsigned threads) {
    maxtrace::FitOptions o;
    o.weights = w;
    o.atom_indices = indices;
    o.selected = selected;
    o.threads = threads;
    return o;
}

// T is deduced from X and is the coordinates' element type only; reference, weights and results
// are double for both precisions.
template <class T>
int series(const T* X, std::size_t frames, std::size_t atoms, const double* reference, const double* w,
           const std::size_t* indices, std::size_t selected, double* rmsd, unsigned threads) noexcept {
    // The size test comes before the frame view is built, so impossible counts never reach the C++
    // routine.
    if (!can_exist(frames, atoms, sizeof(T))) return MAXTRACE_ERROR_ARGUMENT;
    return guarded([&] {
        maxtrace::rmsd_to_reference(maxtrace::Frames<T>::contiguous(X, frames, atoms), reference, rmsd,
                                    fit(w, indices, selected, threads));
    });
}

// A null Y selects the matrix of X against itself, and other_frames is then ignored. Passing X
// again as Y is not the same request: it takes the two-set branch.
template <class T>
int matrix(const T* X, std::size_t frames, const T* Y, std::size_t other_frames, std::size_t atoms,
           const double* w, const std::size_t* indices, std::size_t selected, double* D, unsigned threads) noexcept {
    // Besides the coordinate arrays, the product of the two frame counts must fit in size_t. The
    // can_exist tests do not ensure this: with a 64-bit size_t, 4294967296 frames of one atom pass
    // them, yet their square is 2^64 and is refused here, whereas 4294967295 frames pass. Zero
    // frames are kept from being a divisor in both product tests.
    if (!can_exist(frames, atoms, sizeof(T)) || (Y && !can_exist(other_frames, atoms, sizeof(T))) ||
        (Y && frames != 0 && other_frames > std::numeric_limits<std::size_t>::max() / frames) ||
        (!Y && frames > std::numeric_limits<std::size_t>::max() / (frames ? frames : 1))) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    return guarded([&] {
        const auto x = maxtrace::Frames<T>::contiguous(X, frames, atoms);
        if (Y) {
            maxtrace::rmsd_matrix(x, maxtrace::Frames<T>::contiguous(Y, other_frames, atoms), D,
                                  fit(w, indices, selected, threads));
        } else {
            maxtrace::rmsd_matrix(x, D, fit(w, indices, selected, threads));
        }
    });
}

// Serves the rigid and the similarity entry points; the two defaulted last parameters leave
// scaling off for the rigid ones.
template <class T>
int superpose(const T* X, std::size_t frames, std::size_t atoms, const double* reference,
              std::size_t reference_atoms, const double* w, const std::size_t* indices,
              const std::size_t* reference_indices, std::size_t selected, T* out, double* R, double* t,
              double* rmsd, unsigned threads, bool with_scaling = false, double* scale = nullptr) noexcept {
    // X and out share element type and shape, so one test covers both. The reference is a single
    // frame of doubles with its own atom count, hence the separate test with one frame.
    if (!can_exist(frames, atoms, sizeof(T)) || !can_exist(1, reference_atoms, sizeof(double))) {
        return MAXTRACE_ERROR_ARGUMENT;
    }
    return guarded([&] {
        maxtrace::SuperposeOptions o;
        o.weights = w;
        o.atom_indices = indices;
        o.reference_indices = reference_indices;
        o.selected = selected;
        o.threads = threads;
        o.with_scaling = with_scaling;
        o.scale = scale;
        maxtrace::superpose(maxtrace::Frames<T>::contiguous(X, frames, atoms), reference, reference_atoms,
                            maxtrace::MutableFrames<T>::contiguous(out, frames, atoms), R, t, rmsd, o);
    });
}

}  // namespace

extern "C" {

// C has no overloading, so each precision has its own exported name; the pointer type of X picks
// the template instance.
int maxtrace_rmsd_to_reference(const double* X, size_t frames, size_t atoms, const double* reference,
                               const double* w, const size_t* indices, size_t selected, double* rmsd,
                               unsigned threads) {
    return series(X, frames, atoms, reference, w, indices, selected, rmsd, threads);
}
int maxtrace_rmsd_to_reference_f(const float* X, size_t frames, size_t atoms, const double* reference,
                                 const double* w, const size_t* indices, size_t selected, double* rmsd,
                                 unsigned threads) {
    return series(X, frames, atoms, reference, w, indices, selected, rmsd, threads);
}
int maxtrace_rmsd_matrix(const double* X, size_t frames, const double* Y, size_t other_frames, size_t atoms,
                         const double* w, const size_t* indices, size_t selected, double* D, unsigned threads) {
    return matrix(X, frames, Y, other_frames, atoms, w, indices, selected, D, threads);
}
int maxtrace_rmsd_matrix_f(const float* X, size_t frames, const float* Y, size_t other_frames, size_t atoms,
                           const double* w, const size_t* indices, size_t selected, double* D, unsigned threads) {
    return matrix(X, frames, Y, other_frames, atoms, w, indices, selected, D, threads);
}
int maxtrace_superpose(const double* X, size_t frames, size_t atoms, const double* reference,
                       size_t reference_atoms, const double* w, const size_t* indices,
                       const size_t* reference_indices, size_t selected, double* out, double* R, double* t,
                       double* rmsd, unsigned threads) {
    return superpose(X, frames, atoms, reference, reference_atoms, w, indices, reference_indices, selected, out, R,
                     t, rmsd, threads);
}
int maxtrace_superpose_f(const float* X, size_t frames, size_t atoms, const double* reference,
                         size_t reference_atoms, const double* w, const size_t* indices,
                         const size_t* reference_indices, size_t selected, float* out, double* R, double* t,
                         double* rmsd, unsigned threads) {
    return superpose(X, frames, atoms, reference, reference_atoms, w, indices, reference_indices, selected, out, R,
                     t, rmsd, threads);
}

// Here scale comes before rmsd, but the shared helper takes it last, after the flag that turns
// scaling on. Both are double pointers, so swapping them would still compile.
int maxtrace_superpose_similarity(const double* X, size_t frames, size_t atoms, const double* reference,
                                  size_t reference_atoms, const double* w, const size_t* indices,
                                  const size_t* reference_indices, size_t selected, double* out, double* R, double* t,
                                  double* scale, double* rmsd, unsigned threads) {
    return superpose(X, frames, atoms, reference, reference_atoms, w, indices, reference_indices, selected, out, R,
                     t, rmsd, threads, true, scale);
}
int maxtrace_superpose_similarity_f(const float* X, size_t frames, size_t atoms, const double* reference,
                                    size_t reference_atoms, const double* w, const size_t* indices,
                                    const size_t* reference_indices, size_t selected, float* out, double* R,
                                    double* t, double* scale, double* rmsd, unsigned threads) {
    return superpose(X, frames, atoms, reference, reference_atoms, w, indices, reference_indices, selected, out, R,
                     t, rmsd, threads, true, scale);
}

}  // extern "C"
