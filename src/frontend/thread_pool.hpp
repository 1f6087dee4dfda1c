// The one place where the batches split their work over threads.
//
// A batch of n independent problems is cut into contiguous chunks, and the
// chunks are solved by the calling thread together with the workers of a
// persistent pool. No problem shares arithmetic with another, so the results
// are the same bits for every thread count and every assignment of chunks to
// threads.
//
// How many threads: a thread is only worth waking when its share of the work
// outweighs what waking it costs,
// so each batch states the smallest number of its problems worth giving a
// thread, and a batch never uses more threads than n divided by that minimum.
// Within that bound: an explicit count, else MAXTRACE_NUM_THREADS, else the
// CPUs this process may run on; never more than kMaxThreads. The count says
// how finely the work may be shared; the threads that run it at once are never
// more than the CPUs the process may run on (more would only take turns on
// them, each with a stack of its own).
//
// Long runs that must look at their caller now and then (a host's Ctrl-C)
// go through run_in_rounds: consecutive rounds sized by the clock, so that
// the caller looks between two of them at about the same interval whatever
// the thread count and the speed of the machine.
#ifndef MAXTRACE_FRONTEND_THREAD_POOL_HPP
#define MAXTRACE_FRONTEND_THREAD_POOL_HPP

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace maxtrace {
namespace detail {

/// The largest thread count a batch uses, whatever is requested: explicit
/// counts and MAXTRACE_NUM_THREADS above it mean kMaxThreads.
constexpr std::size_t kMaxThreads = 1024;

// The smallest share of each kind of batch worth a thread: several times
// what waking a worker and handing it a chunk costs on a loaded machine, so
// that a second thread never costs more than a few per cent. Each share is
// sized from the per-matrix time of its kind in the benchmark report
// (docs/benchmarks.md; bench/maxtrace_bench.cpp, threads/...: the default
// against one thread at every n).
/// maxtrace() in maxtrace_batch, whose solves are the slowest.
constexpr std::size_t kMinSolvesPerThread = 1024;
/// optimal_rotation_batch (double and float), in vector lanes.
constexpr std::size_t kMinExactMatricesPerThread = 32768;
/// align_batch, counted in points: a problem of n points counts n.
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

/// Solves [0, n) in contiguous chunks on `threads` threads, or on
/// usable_cpus() if that is fewer: the caller and workers of the pool.
/// Every chunk is solved exactly once before it returns. A worker the
/// system refuses to start costs only speed: the caller solves its chunks.
/// Called from inside a chunk, or while another thread has the pool, it still
/// completes (on the calling thread alone, or on threads of its own). body
/// must not throw.
void run_ranges(std::size_t n, std::size_t threads, RangeBody body, const void* context) noexcept;

/// The stack a thread of the library is started with, in bytes: several
/// times what the deepest batch (the derivative's lanes, with the Python
/// package's blocks on top) needs on a thread of its own, 256 KiB (four
/// times more in a sanitizer's build, whose frames are larger), besides the thread-local storage of the modules loaded then.
std::size_t thread_stack_size() noexcept;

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

/// The time a round of run_in_rounds aims at: a stop asked for in the middle
/// of a long run is seen within a round or two (well under a tenth of a
/// second), and the start and end of a round, which wake and wait for the
/// threads, cost about a per cent of it.
constexpr double kRoundSeconds = 0.02;

// The first round of a long run of each kind, for each thread that runs it:
// a few milliseconds of work at the per-matrix times of the benchmark report
// (docs/benchmarks.md); the rounds after it are sized by the clock.
/// maxtrace() solves.
constexpr std::size_t kFirstRoundSolves = std::size_t{1} << 14;
/// Matrices of the exact route.
constexpr std::size_t kFirstRoundExactMatrices = std::size_t{1} << 18;
/// Matrices of the exact route's derivatives.
constexpr std::size_t kFirstRoundDerivatives = std::size_t{1} << 17;
/// Points of alignment problems (a problem of n points counts n).
constexpr std::size_t kFirstRoundAlignPoints = std::size_t{1} << 18;

/// The first round of a long run (run_in_rounds) of n problems on
/// `requested` threads (as thread_count takes them): per_thread problems (one
/// of the sizes above) for each thread that runs it at once, so that it takes
/// about as long on many threads as on one.
std::size_t first_round(std::size_t per_thread, unsigned requested, std::size_t n,
                        std::size_t min_per_thread) noexcept;

/// Size of the round after one of `size` problems that took `seconds`: the
/// size that would have taken kRoundSeconds at the same pace, but at most four
/// times and at least a quarter of the last (one slow or fast round moves the
/// next only so far), and at least one.
inline std::size_t next_round_size(std::size_t size, double seconds) noexcept {
    const double low = 0.25 * static_cast<double>(size), high = 4.0 * static_cast<double>(size);
    const double wanted = seconds > 0.0 ? static_cast<double>(size) * (kRoundSeconds / seconds) : high;
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::min(high, std::max(low, wanted))));
}

/// solve(begin, end) over [0, n) in consecutive rounds, with stop() called on
/// the calling thread between two of them: when it answers true the run ends
/// there, and false is returned (the problems from that round on are not
/// solved). The first round has `first` problems, and each later one is sized
/// by the clock from the one before (next_round_size), so that stop() is
/// called about every kRoundSeconds however many threads solve() uses and
/// however fast it goes. Each problem is solved once, by one call of solve(),
/// whose result must not depend on the range it comes in (a batch of
/// independent problems). An exception from solve() or stop() ends the run and
/// propagates.
template <class Solve, class Stop>
bool run_in_rounds(std::size_t n, std::size_t first, const Solve& solve, const Stop& stop) {
    using clock = std::chrono::steady_clock;
    std::size_t size = std::max<std::size_t>(first, 1);
    for (std::size_t begin = 0; begin < n;) {
        const std::size_t end = begin + std::min(size, n - begin);
        const clock::time_point start = clock::now();
        solve(begin, end);
        const double seconds = std::chrono::duration<double>(clock::now() - start).count();
        begin = end;
        if (begin < n && stop()) return false;
        size = next_round_size(size, seconds);
    }
    return true;
}

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_FRONTEND_THREAD_POOL_HPP
