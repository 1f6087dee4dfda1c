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

// --- Stacks as they lie in memory ------------------------------------------
//
// The entry points below take each operand where it is, with byte strides of
// any sign (zero for an operand shared by the whole stack), at any address,
// aligned or not: NumPy's arrays in C order, in Fortran order, transposed,
// sliced or broadcast, and the library's own layout. Every value is moved as
// it is (a copy of its bytes), so each result is bit for bit the single
// call's for the same entries, whatever the layout and the number of threads.
// An output may be the very array of an input (the same address and
// strides): a problem's inputs are read before its results are written.
// Outputs must not otherwise overlap inputs or each other.

/// Matrix k of a stack of 3x3 matrices: element (i, j) (from 0) at byte
/// offset k * stack + i * row + j * column from `data`.
struct ConstMatrices {
    const void* data;
    std::ptrdiff_t stack, row, column;
};

/// An output stack of 3x3 matrices, laid out as for ConstMatrices.
struct Matrices {
    void* data;
    std::ptrdiff_t stack, row, column;
};

/// One value per problem: problem k's at byte offset k * stride.
struct ConstValues {
    const void* data;
    std::ptrdiff_t stride;
};

/// An output value per problem, as for ConstValues.
struct Values {
    void* data;
    std::ptrdiff_t stride;
};

/// Strides of a contiguous stack of n (3, 3) matrices of `element` bytes in
/// C order (NumPy's default: each matrix row by row), in the library's order
/// (each matrix column by column) and in Fortran order (the stack index
/// varying fastest), for the ConstMatrices and Matrices above.
struct MatrixStrides {
    std::ptrdiff_t stack, row, column;
};
constexpr MatrixStrides c_order_strides(std::size_t element) noexcept {
    return {static_cast<std::ptrdiff_t>(9 * element), static_cast<std::ptrdiff_t>(3 * element),
            static_cast<std::ptrdiff_t>(element)};
}
constexpr MatrixStrides column_major_strides(std::size_t element) noexcept {
    return {static_cast<std::ptrdiff_t>(9 * element), static_cast<std::ptrdiff_t>(element),
            static_cast<std::ptrdiff_t>(3 * element)};
}
constexpr MatrixStrides fortran_order_strides(std::size_t n, std::size_t element) noexcept {
    return {static_cast<std::ptrdiff_t>(element), static_cast<std::ptrdiff_t>(n * element),
            static_cast<std::ptrdiff_t>(3 * n * element)};
}

/// How a call on a stack runs. `threads` as for maxtrace_batch() (an upper
/// bound, 0 for the default). `stop`, when not null, is called on the
/// calling thread (never on a worker) with `context` between rounds of
/// work, each round sized by the clock from the one before to a bounded
/// time, however many threads are requested; when it returns true the call
/// ends after that round. It is not called for a stack solved in one round.
struct BatchControl {
    unsigned threads = 0;
    bool (*stop)(void* context) = nullptr;
    void* context = nullptr;
};

/// optimal_rotation() of each matrix of A into R (doubles). Returns the
/// number of problems solved: n, or fewer when control.stop ended the call,
/// problems [0, returned) being written and the others untouched. No
/// exception leaves the call.
MAXTRACE_API std::size_t optimal_rotation_strided(ConstMatrices A, Matrices R, std::size_t n,
                                                  const BatchControl& control = {}) noexcept;

/// optimal_rotation(Mat3f) of each matrix of A into R (floats), as above.
MAXTRACE_API std::size_t optimal_rotation_strided_f32(ConstMatrices A, Matrices R, std::size_t n,
                                                      const BatchControl& control = {}) noexcept;

/// maxtrace() of each matrix of A (doubles) with its own method and maxit
/// (ints) into R (doubles) and info (ints), as above.
MAXTRACE_API std::size_t maxtrace_strided(ConstMatrices A, ConstValues method, ConstValues maxit, Matrices R,
                                          Values info, std::size_t n, const BatchControl& control = {}) noexcept;

/// optimal_rotation_jvp() of each matrix of A and direction of dA into R and
/// dR (all doubles), as above.
MAXTRACE_API std::size_t optimal_rotation_jvp_strided(ConstMatrices A, ConstMatrices dA, Matrices R, Matrices dR,
                                                      std::size_t n, const BatchControl& control = {}) noexcept;

/// optimal_rotation_vjp() of each matrix of A and cotangent of gR into gA
/// (all doubles), as above.
MAXTRACE_API std::size_t optimal_rotation_vjp_strided(ConstMatrices A, ConstMatrices gR, Matrices gA, std::size_t n,
                                                      const BatchControl& control = {}) noexcept;

/// optimal_rotation_hvp() of each matrix of A, cotangent of gR and direction
/// of dA into H (all doubles), as above.
MAXTRACE_API std::size_t optimal_rotation_hvp_strided(ConstMatrices A, ConstMatrices gR, ConstMatrices dA, Matrices H,
                                                      std::size_t n, const BatchControl& control = {}) noexcept;

/// optimal_rotation_condition() of each matrix of A into kappa (doubles), as
/// above.
MAXTRACE_API std::size_t optimal_rotation_condition_strided(ConstMatrices A, Values kappa, std::size_t n,
                                                            const BatchControl& control = {}) noexcept;

}  // namespace maxtrace

#endif  // MAXTRACE_BATCH_HPP
