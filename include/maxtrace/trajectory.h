/* maxtrace, C interface to the trajectory routines (maxtrace/trajectory.hpp):
 * the least RMSD of every frame to a reference, the RMSD matrix of a
 * trajectory, and the superposition of every frame onto a reference,
 * callable from C99.
 *
 * Frames are C-order (frames, atoms, 3) arrays of double, or of float in the
 * functions ending in _f (widened exactly; everything is computed in double
 * precision). `indices`, when not NULL, holds `selected` atom indices: the
 * atoms fitted and measured; `w`, when not NULL, holds one nonnegative weight
 * per fitted atom, not all zero. `threads` is an upper bound (0: the default
 * of maxtrace_batch).
 *
 * Return values: MAXTRACE_OK; MAXTRACE_ERROR_ARGUMENT, with nothing written,
 * for a NULL pointer (with frames > 0), no atoms, an index out of range, no
 * atom selected with indices, or invalid weights; MAXTRACE_ERROR_INTERNAL
 * for a failure inside the library (out of memory), outputs unspecified.
 * No function prints, ends the process or lets a C++ exception escape.
 */
#ifndef MAXTRACE_TRAJECTORY_H
#define MAXTRACE_TRAJECTORY_H

#include <stddef.h>

#include "maxtrace/export.h"
#include "maxtrace/maxtrace.h"

#ifdef __cplusplus
extern "C" {
#endif

/** rmsd[f] := the least weighted RMSD between the fitted atoms of frame f of
 *  X and those of `reference` (atoms rows, 3*atoms doubles) over rotations
 *  and translations; NaN for a frame with a NaN or infinite coordinate. */
MAXTRACE_API int maxtrace_rmsd_to_reference(const double *X, size_t frames, size_t atoms, const double *reference,
                                            const double *w, const size_t *indices, size_t selected, double *rmsd,
                                            unsigned threads);
MAXTRACE_API int maxtrace_rmsd_to_reference_f(const float *X, size_t frames, size_t atoms, const double *reference,
                                              const double *w, const size_t *indices, size_t selected, double *rmsd,
                                              unsigned threads);

/** D[f*other_frames + g] := the least RMSD between frame f of X and frame g
 *  of Y; with Y NULL, Y is X (other_frames is then ignored), D is symmetric
 *  bit for bit and its diagonal is zero. */
MAXTRACE_API int maxtrace_rmsd_matrix(const double *X, size_t frames, const double *Y, size_t other_frames,
                                      size_t atoms, const double *w, const size_t *indices, size_t selected,
                                      double *D, unsigned threads);
MAXTRACE_API int maxtrace_rmsd_matrix_f(const float *X, size_t frames, const float *Y, size_t other_frames,
                                        size_t atoms, const double *w, const size_t *indices, size_t selected,
                                        double *D, unsigned threads);

/** Fits every frame of X on its atoms `indices` (all when NULL) onto the
 *  atoms `reference_indices` of the reference (`indices` again when NULL),
 *  and writes the whole frame moved, R x + t, into out (X itself for in
 *  place, or memory apart from it). R (9 per frame, column-major), t (3 per
 *  frame) and rmsd may each be NULL. R, t and rmsd are the bits of
 *  maxtrace_align on the frame's fitted atoms. */
MAXTRACE_API int maxtrace_superpose(const double *X, size_t frames, size_t atoms, const double *reference,
                                    size_t reference_atoms, const double *w, const size_t *indices,
                                    const size_t *reference_indices, size_t selected, double *out, double *R,
                                    double *t, double *rmsd, unsigned threads);
MAXTRACE_API int maxtrace_superpose_f(const float *X, size_t frames, size_t atoms, const double *reference,
                                      size_t reference_atoms, const double *w, const size_t *indices,
                                      const size_t *reference_indices, size_t selected, float *out, double *R,
                                      double *t, double *rmsd, unsigned threads);

/** maxtrace_superpose fitting a similarity: each frame's fitted atoms go to
 *  s R x + t with one scale s per frame (Umeyama's fit, as
 *  maxtrace_align_similarity fits it, to the bit), and the whole frame is
 *  moved by it. scale (one per frame) may be NULL, as may R, t and rmsd. */
MAXTRACE_API int maxtrace_superpose_similarity(const double *X, size_t frames, size_t atoms, const double *reference,
                                               size_t reference_atoms, const double *w, const size_t *indices,
                                               const size_t *reference_indices, size_t selected, double *out,
                                               double *R, double *t, double *scale, double *rmsd, unsigned threads);
MAXTRACE_API int maxtrace_superpose_similarity_f(const float *X, size_t frames, size_t atoms,
                                                 const double *reference, size_t reference_atoms, const double *w,
                                                 const size_t *indices, const size_t *reference_indices,
                                                 size_t selected, float *out, double *R, double *t, double *scale,
                                                 double *rmsd, unsigned threads);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* MAXTRACE_TRAJECTORY_H */
