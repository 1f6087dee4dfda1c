/* maxtrace, C interface: the rotation R that maximises trace(R*A) for a real
 * 3x3 matrix A, callable from C99 and from any language with a C foreign
 * function interface.
 *
 * Storage: a matrix is nine doubles in column-major order, element (i, j),
 * counted from 1, at index (i-1) + 3*(j-1) (the layout of MATLAB, Fortran and
 * LAPACK).
 *
 * The functions never print, never end the process and let no C++ exception
 * escape: every outcome is a return code. They keep no state, so calls on
 * distinct arrays may run concurrently.
 */
#ifndef MAXTRACE_MAXTRACE_H
#define MAXTRACE_MAXTRACE_H

#include <stddef.h>

#include "maxtrace/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */

/** The problem (every problem of a batch) was handled; see info. */
#define MAXTRACE_OK 0
/** A required pointer is NULL, or n is too large for 9*n doubles to exist
 *  (9*n*sizeof(double) above PTRDIFF_MAX).
 *  Nothing was written. */
#define MAXTRACE_ERROR_ARGUMENT (-1)
/** An unexpected failure inside the library (for example memory exhausted).
 *  R holds quiet NaN and info MAXTRACE_ERROR_INTERNAL. */
#define MAXTRACE_ERROR_INTERNAL (-2)
/** Reserved; no function returns it. Earlier versions returned it when the
 *  singular-value path could not form the second left singular vector; that
 *  result is now replaced by the exact maximiser. Kept so that code testing
 *  for it still compiles. */
#define MAXTRACE_STOP_100 100
/** Reserved; no function returns it (as MAXTRACE_STOP_100, for the third left
 *  singular vector). */
#define MAXTRACE_STOP_110 110

/** Solves one problem: R (R^T R = I, det R = +1) maximising
 *  trace(R*A) = sum_ij R(i,j) A(j,i).
 *
 *  On MAXTRACE_OK, *info is the status of the path that produced R:
 *   0    A symmetric within 1e-5 (method and maxit unread), or method == 1
 *        (singular-value path);
 *   k>0  Newton's iteration converged at its k-th residual evaluation,
 *        1 <= k <= max(maxit, 1);
 *   -10  Newton's iteration gave up (R from the singular-value path), or its
 *        result failed the certificate and was replaced by the exact maximiser.
 *  Every R is certified: a rotation within 1e-6 whose trace is within
 *  1e-6 ||A||_F of the optimum; a result of the paths that is not is replaced
 *  by maxtrace_optimal_rotation's (the canonical status table, with the
 *  measured accuracy, is in docs/reference.md).
 *  A matrix with a NaN or infinite entry gives nine quiet NaN in R and the
 *  status the paths would report for it (0 or -10), with MAXTRACE_OK.
 *
 *  A is only read and may be the same array as R.
 *  @param[in]  A      the matrix, nine doubles
 *  @param[out] R      the rotation, nine doubles
 *  @param[in]  method 1: singular-value path only; any other value: Newton first
 *  @param[in]  maxit  limit on Newton's residual evaluations (<= 0 acts as 1)
 *  @param[out] info   the status above
 *  @return MAXTRACE_OK, MAXTRACE_ERROR_ARGUMENT (A, R or info NULL) or
 *          MAXTRACE_ERROR_INTERNAL
 */
MAXTRACE_API int maxtrace_solve(const double A[9], double R[9], int method, int maxit, int *info);

/** Solves n problems stored one after another (nine doubles each): R + 9*i
 *  and info[i] are bit for bit what maxtrace_solve gives for A + 9*i.
 *
 *  The work is split into contiguous chunks over at most `threads` threads
 *  (0: MAXTRACE_NUM_THREADS when it holds a positive decimal integer and
 *  nothing else, otherwise one per CPU this process may run on), never more
 *  than the work can use (1024 problems a thread; 32768 matrices for the
 *  exact route) nor 1024. When the system refuses threads the remaining chunks are
 *  solved in the calling thread.
 *  @param[in]  A       9*n doubles, never written
 *  @param[out] R       9*n doubles; must not overlap A
 *  @param[out] info    n statuses
 *  @param[in]  n       number of problems; 0 is allowed (then the pointers may be NULL)
 *  @param[in]  method  as for maxtrace_solve
 *  @param[in]  maxit   as for maxtrace_solve
 *  @param[in]  threads number of threads, 0 for the default above
 *  @return MAXTRACE_OK, MAXTRACE_ERROR_ARGUMENT (a NULL pointer with n > 0, or
 *          an n for which 9*n doubles cannot exist: 72*n above PTRDIFF_MAX) or MAXTRACE_ERROR_INTERNAL (then every R is
 *          NaN and every info MAXTRACE_ERROR_INTERNAL)
 */
MAXTRACE_API int maxtrace_solve_batch(const double *A, double *R, int *info, size_t n, int method,
                                      int maxit, unsigned threads);

/** The exact route: R maximising trace(R*A) to machine precision at every
 *  scale (orthogonal to 2e-15, trace within 1e-14 ||A||_F of the optimum).
 *  A NaN or infinite entry gives nine quiet NaN, A = 0 the identity. A may
 *  be R.
 *  @param[in]  A the matrix, nine doubles
 *  @param[out] R the rotation, nine doubles
 *  @return MAXTRACE_OK, or MAXTRACE_ERROR_ARGUMENT for a NULL pointer
 */
MAXTRACE_API int maxtrace_optimal_rotation(const double A[9], double R[9]);

/** maxtrace_optimal_rotation for n matrices (nine doubles each), bit for bit
 *  n single calls. Threads as for maxtrace_solve_batch.
 *  @return MAXTRACE_OK, or MAXTRACE_ERROR_ARGUMENT (a NULL pointer with
 *          n > 0, or an n whose 9*n doubles cannot exist)
 */
MAXTRACE_API int maxtrace_optimal_rotation_batch(const double *A, double *R, size_t n,
                                                 unsigned threads);

/** The derivative of the exact route's rotation (maxtrace/derivative.hpp
 *  explains the mathematics): R = maxtrace_optimal_rotation(A), bit for bit,
 *  and dR = lim (R(A + h dA) - R(A)) / h. For every direction, at every
 *  scale, wherever kappa <= 1e13 (kappa from
 *  maxtrace_optimal_rotation_condition):
 *  |dR - dR*|_F <= 1e-13 (1 + kappa)(|dR*|_F + (1 + kappa) |dA|_F / |A|_F)
 *  against the true derivative dR*, plus 3 * 2^-1074 where dR underflows to
 *  subnormal numbers; the second term is what R's own eps kappa uncertainty
 *  costs a direction that hardly turns R (derivative.hpp explains). Finite for every finite A and dA
 *  (unless the true derivative overflows): where the maximiser is not unique
 *  or kappa is beyond about 1/eps, dR is the derivative along the turns that
 *  are still determined (and 0 at A = 0). A NaN or infinite entry of A gives
 *  R and dR all quiet NaN, of dA dR all quiet NaN. The outputs may be the
 *  input arrays.
 *  @return MAXTRACE_OK, or MAXTRACE_ERROR_ARGUMENT for a NULL pointer
 */
MAXTRACE_API int maxtrace_optimal_rotation_jvp(const double A[9], const double dA[9], double R[9],
                                               double dR[9]);

/** The reverse mode: gA with sum gA(i,j) dA(i,j) = sum gR(i,j) dR(i,j) for
 *  every dA (the gradient of sum gR(i,j) R(A)(i,j)). Accurate, through that
 *  sum, to the JVP's bound times |gR|_F (plus 3 * 2^-1074 |dA|_F where gA
 *  underflows); the JVP's rules for non-unique maximisers and NaN, with gR
 *  in place of dA. gA may be an input array.
 *  @return MAXTRACE_OK, or MAXTRACE_ERROR_ARGUMENT for a NULL pointer
 */
MAXTRACE_API int maxtrace_optimal_rotation_vjp(const double A[9], const double gR[9], double gA[9]);

/** kappa = s1 / (s2 + d s3), d = sign(det A) (+1 when det A = 0): how far a
 *  change of A moves the rotation, relative to |A|. +inf where the maximiser
 *  is not unique and at A = 0, NaN for a NaN or infinite entry.
 *  @return MAXTRACE_OK, or MAXTRACE_ERROR_ARGUMENT for a NULL pointer
 */
MAXTRACE_API int maxtrace_optimal_rotation_condition(const double A[9], double *kappa);

/** maxtrace_optimal_rotation_jvp for n matrices and directions (nine doubles
 *  each), bit for bit n single calls. R and dR must not overlap each other
 *  or the inputs. Threads as for maxtrace_solve_batch.
 *  @return MAXTRACE_OK, MAXTRACE_ERROR_ARGUMENT (a NULL pointer with n > 0,
 *          or an n whose 9*n doubles cannot exist) or MAXTRACE_ERROR_INTERNAL
 *          (then R and dR are all NaN)
 */
MAXTRACE_API int maxtrace_optimal_rotation_jvp_batch(const double *A, const double *dA, double *R, double *dR,
                                                     size_t n, unsigned threads);

/** maxtrace_optimal_rotation_vjp for n matrices and cotangents, bit for bit
 *  n single calls. gA must not overlap the inputs. Threads as for
 *  maxtrace_solve_batch.
 *  @return MAXTRACE_OK, MAXTRACE_ERROR_ARGUMENT (a NULL pointer with n > 0,
 *          or an n whose 9*n doubles cannot exist) or MAXTRACE_ERROR_INTERNAL
 *          (then gA is all NaN)
 */
MAXTRACE_API int maxtrace_optimal_rotation_vjp_batch(const double *A, const double *gR, double *gA, size_t n,
                                                     unsigned threads);

/** The second derivative: H, the derivative along dA of
 *  maxtrace_optimal_rotation_vjp(A, gR) (the Hessian of
 *  sum gR(i,j) R(A)(i,j) applied to dA; maxtrace/derivative.hpp explains the
 *  mathematics). Accurate to 1e-12 (1 + kappa)^3 |gR|_F |dA|_F / |A|_F^2 for
 *  kappa up to 1e6; finite for every finite input (0 at A = 0), all quiet
 *  NaN for a NaN or infinite entry of A, gR or dA. H may be an input array.
 *  @return MAXTRACE_OK, or MAXTRACE_ERROR_ARGUMENT for a NULL pointer
 */
MAXTRACE_API int maxtrace_optimal_rotation_hvp(const double A[9], const double gR[9], const double dA[9],
                                               double H[9]);

/** maxtrace_optimal_rotation_hvp for n matrices, cotangents and directions,
 *  bit for bit n single calls. H must not overlap the inputs. Threads as for
 *  maxtrace_solve_batch.
 *  @return MAXTRACE_OK, MAXTRACE_ERROR_ARGUMENT (a NULL pointer with n > 0,
 *          or an n whose 9*n doubles cannot exist) or MAXTRACE_ERROR_INTERNAL
 *          (then H is all NaN)
 */
MAXTRACE_API int maxtrace_optimal_rotation_hvp_batch(const double *A, const double *gR, const double *dA,
                                                     double *H, size_t n, unsigned threads);

/** The exact route in single precision: R maximising trace(R*A) for a float
 *  matrix (orthogonal to 1e-6, trace within 2e-6 ||A||_F of the optimum, at
 *  every float scale). A NaN or infinite entry gives nine quiet NaN, A = 0
 *  the identity. A may be R.
 *  @param[in]  A the matrix, nine floats
 *  @param[out] R the rotation, nine floats
 *  @return MAXTRACE_OK, or MAXTRACE_ERROR_ARGUMENT for a NULL pointer
 */
MAXTRACE_API int maxtrace_optimal_rotation_f32(const float A[9], float R[9]);

/** maxtrace_optimal_rotation_f32 for n matrices (nine floats each), bit for
 *  bit n single calls. Threads as for maxtrace_solve_batch.
 *  @return MAXTRACE_OK, or MAXTRACE_ERROR_ARGUMENT (a NULL pointer with
 *          n > 0, or an n whose 9*n floats cannot exist)
 */
MAXTRACE_API int maxtrace_optimal_rotation_batch_f32(const float *A, float *R, size_t n,
                                                     unsigned threads);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* MAXTRACE_MAXTRACE_H */
