// Batch interface: many independent 3x3 problems in one call.
#ifndef MAXTRACE_BATCH_HPP
#define MAXTRACE_BATCH_HPP

#include <cstddef>

#include "maxtrace/export.h"

namespace maxtrace {

/// Solves n problems stored one after another, nine doubles each in
/// column-major order: R + 9*i is the rotation for A + 9*i and info[i] its
/// status, bit for bit what n single calls of maxtrace() give.
///
/// Work is split into contiguous chunks over threads, the calling thread
/// solving chunks itself beside the workers of a pool that persists between
/// calls. `threads` is an upper bound, not an order: a batch never uses more
/// threads than its work can use (a thread is given at least 1024 problems
/// here, 32768 matrices in optimal_rotation_batch), nor more than 1024.
/// threads = 0 takes the bound from the environment variable
/// MAXTRACE_NUM_THREADS (a positive decimal integer, digits only; anything
/// else is ignored; values above 1024 mean 1024), or else uses one thread
/// per CPU this process may run on (its affinity mask, so taskset and
/// container limits are honoured). A thread the system refuses to start costs
/// only speed: its chunks are solved on the calling thread. Nothing is
/// allocated per problem, the inputs are never written, and no exception
/// leaves the call. A batch called from inside another batch's work, or while
/// another thread's batch holds the pool, still completes.
/// @param[in]  A       n input matrices, 9*n doubles
/// @param[out] R       n rotations, 9*n doubles (must not overlap A)
/// @param[out] info    n statuses
/// @param[in]  n       number of problems (0 is allowed)
/// @param[in]  method  as for maxtrace()
/// @param[in]  maxit   as for maxtrace()
/// @param[in]  threads number of threads, 0 for the default above
MAXTRACE_API void maxtrace_batch(const double* A, double* R, int* info, std::size_t n, int method,
                                 int maxit, unsigned threads = 0);

/// optimal_rotation() for n matrices stored one after another (nine doubles
/// each, column-major): R + 9*i is bit for bit optimal_rotation() of A + 9*i,
/// whatever the number of threads. Threads as for maxtrace_batch().
/// @param[in]  A       n input matrices, 9*n doubles, never written
/// @param[out] R       n rotations, 9*n doubles (must not overlap A)
/// @param[in]  n       number of matrices (0 is allowed)
/// @param[in]  threads number of threads, 0 for the default
MAXTRACE_API void optimal_rotation_batch(const double* A, double* R, std::size_t n,
                                         unsigned threads = 0);

/// optimal_rotation_jvp() for n matrices and directions stored one after
/// another (nine doubles each, column-major): R + 9*i and dR + 9*i are bit
/// for bit the single call's for A + 9*i and dA + 9*i, whatever the number
/// of threads. Threads as for maxtrace_batch().
/// @param[in]  A       n matrices, 9*n doubles, never written
/// @param[in]  dA      n directions, 9*n doubles, never written
/// @param[out] R       n rotations, 9*n doubles
/// @param[out] dR      n derivatives, 9*n doubles (R and dR must not overlap
///                     each other, A or dA)
/// @param[in]  n       number of matrices (0 is allowed)
/// @param[in]  threads number of threads, 0 for the default
MAXTRACE_API void optimal_rotation_jvp_batch(const double* A, const double* dA, double* R, double* dR, std::size_t n,
                                             unsigned threads = 0);

/// optimal_rotation_vjp() for n matrices and cotangents: gA + 9*i is bit for
/// bit the single call's for A + 9*i and gR + 9*i, whatever the number of
/// threads. Threads as for maxtrace_batch().
/// @param[in]  A       n matrices, 9*n doubles, never written
/// @param[in]  gR      n cotangents of R, 9*n doubles, never written
/// @param[out] gA      n gradients, 9*n doubles (must not overlap A or gR)
/// @param[in]  n       number of matrices (0 is allowed)
/// @param[in]  threads number of threads, 0 for the default
MAXTRACE_API void optimal_rotation_vjp_batch(const double* A, const double* gR, double* gA, std::size_t n,
                                             unsigned threads = 0);

/// optimal_rotation_hvp() for n matrices, cotangents and directions: H + 9*i
/// is bit for bit the single call's for A + 9*i, gR + 9*i and dA + 9*i,
/// whatever the number of threads. Threads as for maxtrace_batch().
/// @param[in]  A       n matrices, 9*n doubles, never written
/// @param[in]  gR      n cotangents of R, 9*n doubles, never written
/// @param[in]  dA      n directions, 9*n doubles, never written
/// @param[out] H       n Hessian-vector products, 9*n doubles (must not
///                     overlap A, gR or dA)
/// @param[in]  n       number of matrices (0 is allowed)
/// @param[in]  threads number of threads, 0 for the default
MAXTRACE_API void optimal_rotation_hvp_batch(const double* A, const double* gR, const double* dA, double* H,
                                             std::size_t n, unsigned threads = 0);

/// optimal_rotation(Mat3f) for n single-precision matrices stored one after
/// another (nine floats each, column-major): R + 9*i is bit for bit
/// optimal_rotation() of A + 9*i, whatever the number of threads. Threads as
/// for maxtrace_batch().
/// @param[in]  A       n input matrices, 9*n floats, never written
/// @param[out] R       n rotations, 9*n floats (must not overlap A)
/// @param[in]  n       number of matrices (0 is allowed)
/// @param[in]  threads number of threads, 0 for the default
MAXTRACE_API void optimal_rotation_batch(const float* A, float* R, std::size_t n, unsigned threads = 0);

}  // namespace maxtrace

#endif  // MAXTRACE_BATCH_HPP
