// The one place where the batches split their work over threads.
//
// A batch of n independent problems is cut into contiguous chunks, and the
// chunks are solved by the calling thread together with the workers of a
// persistent pool. No problem shares arithmetic with another, so the results
// are the same bits for every thread count and every assignment of chunks to
// threads.
//
// How many threads: a thread is only worth waking when its share of the work
// outweighs what waking it costs (tens of microseconds on a loaded machine),
// so each batch states the smallest number of its problems worth giving a
// thread, and a batch never uses more threads than n divided by that minimum.
// Within that bound: an explicit count, else MAXTRACE_NUM_THREADS, else the
// CPUs this process may run on; never more than kMaxThreads.
#ifndef MAXTRACE_FRONTEND_THREAD_POOL_HPP
#define MAXTRACE_FRONTEND_THREAD_POOL_HPP

#include <cstddef>

namespace maxtrace {
namespace detail {

/// The largest thread count a batch uses, whatever is requested: explicit
/// counts and MAXTRACE_NUM_THREADS above it mean kMaxThreads.
constexpr std::size_t kMaxThreads = 1024;

// The smallest share of each kind of batch worth a thread. Waking a worker
// and handing it a chunk costs 20 to 200 microseconds on a loaded machine
// (measured here under a load of 10 to 25 on 15 cores), so a thread is given
// at least about 400 microseconds of work; a second thread then never costs
// more than a few per cent (bench/maxtrace_bench.cpp, threads/...: the
// default against one thread at every n).
/// maxtrace() in maxtrace_batch: 0.2 to 0.6 microseconds a matrix.
constexpr std::size_t kMinSolvesPerThread = 1024;
/// optimal_rotation_batch (double and float): 10 to 25 nanoseconds a matrix
/// in vector lanes.
constexpr std::size_t kMinExactMatricesPerThread = 32768;
/// align_batch, counted in points (about 20 nanoseconds each): a problem of
/// n points counts n.
constexpr std::size_t kMinAlignPointsPerThread = 16384;

/// MAXTRACE_NUM_THREADS as a thread count: a positive decimal integer (digits
/// only: no sign, no space, nothing after it), at most kMaxThreads (larger
/// values, however many digits, mean kMaxThreads). 0 for anything else (the
/// variable is then ignored), and for a null pointer.
/// @param[in] text the variable's value, or null
std::size_t parse_thread_count(const char* text) noexcept;

/// CPUs this process may run on (its affinity mask, which taskset and
/// container limits narrow), or the hardware threads where the system cannot
/// tell; at least one.
std::size_t usable_cpus() noexcept;

/// Threads a batch of n problems uses: the request (0: MAXTRACE_NUM_THREADS,
/// read at every call, or else usable_cpus()), at most kMaxThreads and at
/// most n / min_per_thread; at least one.
/// @param[in] requested      explicit count, 0 for the default
/// @param[in] n              number of problems
/// @param[in] min_per_thread smallest share of problems worth a thread (>= 1)
std::size_t thread_count(unsigned requested, std::size_t n, std::size_t min_per_thread) noexcept;

/// A chunk of work: problems [begin, end) of the batch `context` describes.
using RangeBody = void (*)(const void* context, std::size_t begin, std::size_t end);

/// Solves [0, n) in contiguous chunks on `threads` threads (the caller and
/// threads - 1 workers of the pool). Every chunk is solved exactly once
/// before it returns. A worker the system refuses to start costs only speed:
/// the caller solves its chunks. Called from inside a chunk, or while another
/// thread has the pool, it still completes (on the calling thread alone, or on
/// threads of its own). body must not throw.
void run_ranges(std::size_t n, std::size_t threads, RangeBody body, const void* context) noexcept;

/// solve(begin, end) over [0, n) on thread_count(requested, n, min_per_thread)
/// threads; one thread calls solve(0, n) directly. solve must not throw.
template <class Solve>
void parallel_for(std::size_t n, unsigned requested, std::size_t min_per_thread, const Solve& solve) noexcept {
    if (n == 0) return;
    const std::size_t threads = thread_count(requested, n, min_per_thread);
    if (threads <= 1) {
        solve(std::size_t{0}, n);
        return;
    }
    run_ranges(
        n, threads,
        [](const void* context, std::size_t begin, std::size_t end) {
            (*static_cast<const Solve*>(context))(begin, end);
        },
        &solve);
}

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_FRONTEND_THREAD_POOL_HPP
