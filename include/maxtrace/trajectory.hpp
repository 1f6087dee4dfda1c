// Trajectories: many frames of the same atoms, fitted to a reference or to
// one another by the best rotation and translation (align.hpp), as
// molecular dynamics needs them.
//
//  - rmsd_to_reference: the least root-mean-square distance of every frame
//    to one reference after the optimal superposition;
//  - rmsd_matrix: the same between every pair of frames (or of two
//    trajectories);
//  - superpose: every frame fitted on a set of atoms and moved whole.
//
// Frames are read through strides, so any slice of an (F, N, 3) array in
// float or double serves without a copy: coordinate i of atom k of frame f
// is data[f * frame_stride + k * atom_stride + i * coordinate_stride]
// (strides in elements, any sign). A float coordinate is widened to double
// exactly; everything is computed in double precision.
//
// A selection of atoms (indices into the frame's atoms) chooses the atoms
// fitted and measured; weights, when given, hold one nonnegative weight per
// selected atom (per atom without a selection), not all zero, and only their
// ratios matter.
//
// Accuracy. Each frame is taken relative to one of its own atoms and every
// sum is compensated, so that a frame far from the origin is measured as
// accurately as the same frame at the origin. An rmsd is within 1e-12
// relative, or 1e-14 times the radius of gyration of the two clouds,
// whichever is larger, of the exact value for the numbers given: where the
// short formula rmsd^2 = (G_p + G_q - 2 max trace(R H)) / W (G the
// clouds' weighted sums of squares about their centroids) would cancel,
// that is below about a sixteenth of the radius of gyration, the frame is
// aligned and its residuals summed instead, as align() does. A frame
// identical to the reference gives exactly 0. superpose() aligns every
// frame with align() itself: R, t and rmsd are the bits align() gives for
// the selected atoms in double precision.
#ifndef MAXTRACE_TRAJECTORY_HPP
#define MAXTRACE_TRAJECTORY_HPP

#include <cstddef>

#include "maxtrace/export.h"
#include "maxtrace/maxtrace.hpp"

namespace maxtrace {

/// A read-only view of `count` frames of `atoms` atoms (see above).
template <class T>
struct Frames {
    const T* data = nullptr;
    std::size_t count = 0;
    std::size_t atoms = 0;
    std::ptrdiff_t frame_stride = 0;       ///< elements from a frame to the next
    std::ptrdiff_t atom_stride = 3;        ///< elements from an atom to the next
    std::ptrdiff_t coordinate_stride = 1;  ///< elements from x to y to z

    /// The frames of a C-order (count, atoms, 3) array.
    static Frames contiguous(const T* data, std::size_t count, std::size_t atoms) {
        Frames f;
        f.data = data;
        f.count = count;
        f.atoms = atoms;
        f.frame_stride = static_cast<std::ptrdiff_t>(3 * atoms);
        return f;
    }
};

/// A writable view of frames, laid out as Frames.
template <class T>
struct MutableFrames {
    T* data = nullptr;
    std::size_t count = 0;
    std::size_t atoms = 0;
    std::ptrdiff_t frame_stride = 0;
    std::ptrdiff_t atom_stride = 3;
    std::ptrdiff_t coordinate_stride = 1;

    static MutableFrames contiguous(T* data, std::size_t count, std::size_t atoms) {
        MutableFrames f;
        f.data = data;
        f.count = count;
        f.atoms = atoms;
        f.frame_stride = static_cast<std::ptrdiff_t>(3 * atoms);
        return f;
    }
};

/// What the atoms of a fit are and how they count.
struct FitOptions {
    /// `selected` indices into the frames' atoms, or nullptr for all atoms
    /// (in order). An index may repeat.
    const std::size_t* atom_indices = nullptr;
    std::size_t selected = 0;
    /// One weight per fitted atom (selected, else all), or nullptr for equal weights.
    const double* weights = nullptr;
    /// Threads: an upper bound (0: MAXTRACE_NUM_THREADS, else one per usable
    /// CPU), as for align_batch(). The results are the same bits for every count.
    unsigned threads = 0;
};

/// rmsd[f] := the least weighted root-mean-square distance between the
/// fitted atoms of frame f and the same atoms of the reference, over all
/// rotations and translations of the frame.
///
/// A frame with a NaN or infinite coordinate among its fitted atoms gives NaN.
/// Errors: std::invalid_argument when X.atoms is 0, a pointer is null with
/// X.count > 0, an index is not below X.atoms, `selected` is 0 with indices,
/// or the weights are invalid (as for align()). Nothing is written then.
/// @param[in]  X         the frames
/// @param[in]  reference X.atoms atoms as rows (3 * X.atoms doubles, C order)
/// @param[out] rmsd      X.count values
/// @param[in]  options   the selection, weights and threads
MAXTRACE_API void rmsd_to_reference(const Frames<float>& X, const double* reference, double* rmsd,
                                    const FitOptions& options = {});
MAXTRACE_API void rmsd_to_reference(const Frames<double>& X, const double* reference, double* rmsd,
                                    const FitOptions& options = {});

/// D[f * X.count + g] := the least rmsd between frames f and g of X (as
/// rmsd_to_reference() would give with frame g for the reference). D is
/// symmetric bit for bit (each pair is computed once) with a zero diagonal
/// (NaN for a frame with a NaN or infinite fitted coordinate). The frames'
/// fitted atoms are held centred in double precision for the call, six
/// doubles an atom a frame; std::bad_alloc where that memory is not there.
/// Errors as for rmsd_to_reference().
/// @param[in]  X       the frames
/// @param[out] D       X.count * X.count values, row-major
/// @param[in]  options the selection, weights and threads
MAXTRACE_API void rmsd_matrix(const Frames<float>& X, double* D, const FitOptions& options = {});
MAXTRACE_API void rmsd_matrix(const Frames<double>& X, double* D, const FitOptions& options = {});

/// D[f * Y.count + g] := the least rmsd between frame f of X and frame g of
/// Y (the same atoms: X.atoms == Y.atoms, else std::invalid_argument).
MAXTRACE_API void rmsd_matrix(const Frames<float>& X, const Frames<float>& Y, double* D,
                              const FitOptions& options = {});
MAXTRACE_API void rmsd_matrix(const Frames<double>& X, const Frames<double>& Y, double* D,
                              const FitOptions& options = {});

/// The fit of superpose(): the atoms of the reference matched to the
/// selected atoms of the frames.
struct SuperposeOptions : FitOptions {
    /// `selected` indices into the reference's atoms, paired one to one with
    /// atom_indices (or with all atoms), or nullptr: the same indices as
    /// atom_indices (all atoms without them).
    const std::size_t* reference_indices = nullptr;
    /// Fit a similarity instead (align_similarity(): R, t and one scale s per
    /// frame; atom x goes to (s R) x + t, with s R rounded entry by entry).
    bool with_scaling = false;
    /// With with_scaling: where the frames' scales go (count values), or null.
    double* scale = nullptr;
};

/// Fits every frame onto the reference and moves it whole: (R_f, t_f, rmsd_f)
/// is align() of the frame's selected atoms onto the reference's matched
/// atoms, in double precision (the same bits), and atom k of frame f goes to
/// R_f x_k + t_f, computed in double precision ((R x)_i summed left to right,
/// then t_i added) and rounded once to T.
///
/// `out` may be X's own memory (the same strides: in place) or memory that
/// does not overlap it. Any of R (9 per frame, column-major), t (3 per frame)
/// and rmsd may be null.
///
/// A frame with a NaN or infinite fitted coordinate gives NaN for R, t, rmsd
/// (and the scale) and its moved coordinates.
/// Errors: std::invalid_argument when X.atoms or reference_atoms is 0, a
/// pointer is null with X.count > 0, out does not have X's count and atoms,
/// an index is out of range, the selection sizes disagree (without indices
/// the frames and the reference must have the same atoms), or the weights are
/// invalid. Nothing is written then.
MAXTRACE_API void superpose(const Frames<float>& X, const double* reference, std::size_t reference_atoms,
                            const MutableFrames<float>& out, double* R, double* t, double* rmsd,
                            const SuperposeOptions& options = {});
MAXTRACE_API void superpose(const Frames<double>& X, const double* reference, std::size_t reference_atoms,
                            const MutableFrames<double>& out, double* R, double* t, double* rmsd,
                            const SuperposeOptions& options = {});

}  // namespace maxtrace

#endif  // MAXTRACE_TRAJECTORY_HPP
