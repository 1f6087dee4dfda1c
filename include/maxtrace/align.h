/* maxtrace, C interface to point-set alignment: the rotation R and translation
 * t minimising sum_k w_k ||R p_k + t - q_k||^2 (Kabsch's problem with
 * weights), callable from C99.
 *
 * Points are rows: point k of a set of n is the three doubles at 3k, 3k+1,
 * 3k+2 (an n-by-3 array in C order). R is nine doubles in column-major order,
 * element (i, j), counted from 1, at index (i-1) + 3*(j-1), like every matrix
 * of maxtrace.
 *
 * The function never prints, never ends the process and lets no C++ exception
 * escape. It keeps no state, so calls on distinct arrays may run concurrently.
 */
#ifndef MAXTRACE_ALIGN_H
#define MAXTRACE_ALIGN_H

#include <stddef.h>

#include "maxtrace/export.h"
#include "maxtrace/maxtrace.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Aligns P onto Q: R (a rotation) and t minimise sum_k w_k ||R p_k + t - q_k||^2,
 *  and *rmsd = (sum_k w_k ||R p_k + t - q_k||^2 / sum_k w_k)^(1/2).
 *
 *  R maximises trace(R*H) for the weighted correlation about the weighted
 *  centroids, H = sum_k w_k (p_k - p_bar)(q_k - q_bar)^T, and
 *  t = q_bar - R p_bar. Each point set and the weights are scaled by their
 *  own powers of two, so that every finite input is aligned as accurately
 *  as unit clouds (see maxtrace::align in align.hpp), and the sums are
 *  compensated, so that clouds far from the origin keep their accuracy.
 *  A NaN or infinite coordinate gives R, t and *rmsd all quiet NaN (with
 *  MAXTRACE_OK); a finite rmsd or t beyond the double range is infinite.
 *
 *  @param[in]  P    first point set, 3*n doubles, never written
 *  @param[in]  Q    second point set, 3*n doubles, never written
 *  @param[in]  w    n nonnegative weights, not all zero, or NULL for equal weights
 *  @param[in]  n    number of points, at least 1
 *  @param[out] R    the rotation, nine doubles, column-major
 *  @param[out] t    the translation, three doubles
 *  @param[out] rmsd the weighted root-mean-square distance
 *  @return MAXTRACE_OK; MAXTRACE_ERROR_ARGUMENT (nothing written) when P, Q,
 *          R, t or rmsd is NULL, n is 0 or too large for 3*n doubles to
 *          exist, or a weight is negative, NaN or infinite, or all are zero;
 *          MAXTRACE_ERROR_INTERNAL (R, t and *rmsd quiet NaN) for an
 *          unexpected failure inside the library
 */
MAXTRACE_API int maxtrace_align(const double *P, const double *Q, const double *w, size_t n, double R[9],
                                double t[3], double *rmsd);

/** The best similarity of P onto Q: R (a rotation), *scale >= 0 and t minimise
 *  sum_k w_k ||scale R p_k + t - q_k||^2 (Umeyama's problem), and *rmsd is
 *  the root of its weighted mean (see maxtrace::align_similarity in
 *  align.hpp). R is maxtrace_align's rotation, bit for bit; *scale is 1
 *  where P has no spread. Arguments and return values as for
 *  maxtrace_align; a NaN or infinite coordinate gives R, t, *scale and
 *  *rmsd all quiet NaN. */
MAXTRACE_API int maxtrace_align_similarity(const double *P, const double *Q, const double *w, size_t n, double R[9],
                                           double t[3], double *scale, double *rmsd);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* MAXTRACE_ALIGN_H */
