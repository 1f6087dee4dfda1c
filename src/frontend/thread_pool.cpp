// The batches' thread splitting (frontend/thread_pool.hpp): the thread-count policy and a
// persistent pool of workers.
//
// Why a pool: starting a thread and joining it costs the kernel a stack
// mapping and a clone of the process each, and the starts of one batch run
// one after another in the caller, so a batch of many threads would pay
// for them as much as for a large share of its work. Waking a sleeping worker costs a fraction of that, and the caller
// starts on its own chunk at once.
//
// How a job runs: the caller posts it (body, context, the problems), wakes as
// many workers as the job has threads beside its own, and claims chunks
// itself; every thread claims the next unclaimed chunk under the mutex until
// none is left, so a worker that wakes late finds its share done by the
// others instead of holding up the batch. The caller returns when the last
// chunk is solved.
//
// Where the time of a short job goes (a millisecond on two threads): waking
// a sleeping worker takes tens of microseconds, and a worker that joins late
// still holds up the end of the batch by the chunk it claimed last. So the
// chunks shrink as the job goes (each an equal share of what is left between
// twice the threads, but not below a sixteenth of a thread's share): the
// first are large, and the last ones, which decide when the batch ends, are
// short. The chunks' bounds depend on n and the thread count alone, never on
// which thread claims what, and every problem's result on its own inputs
// alone. And the threads spin a few tens of microseconds before they sleep:
// a worker between two jobs of a loop of calls, and the caller waiting for
// the last chunk, see the change without a wake through the kernel.
//
// The awkward cases:
//  - Concurrent callers: one job at a time holds the pool; a caller that finds
//    it taken runs its batch on threads of its own, as before there was a pool.
//  - A batch started from inside a chunk (a worker or the caller running one)
//    runs on that thread alone: the pool is busy with the outer batch already,
//    and the outer batch has the machine's threads.
//  - fork(): only the forking thread exists in the child, so the child forgets
//    the parent's pool (whose mutex another thread may have held) and makes a
//    new one when it needs one.
//  - More threads asked for than the process has CPUs: they would only take
//    turns on the CPUs, each holding a stack and a kernel thread for the rest
//    of the process, so a job runs on at most usable_cpus() threads (the count
//    asked for still bounds it from above), and the pool never grows past
//    that. When the process's CPUs are narrowed later (taskset,
//    sched_setaffinity), the next job stops and joins the workers beyond
//    them before it starts.
//  - The stack: a thread started the standard way reserves 8 MiB of address
//    space for its stack (the system's default), hundreds of times what the
//    library uses, and a process under an address-space limit runs out of it
//    with a few dozen idle workers. The library's threads are POSIX threads
//    started with thread_stack_size() bytes (std::thread cannot be given a
//    stack size).
//  - Process exit and unloading a module that links the library: a static
//    object's destructor stops the idle workers and joins them before the code
//    they run goes away. A pool still in use then (a batch on another thread
//    during exit) is left running; it is never freed, so nothing dangles.
#include "common/arithmetic_guard.hpp"

#include "frontend/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <unistd.h>
#define MAXTRACE_HAVE_PTHREAD_ATFORK 1
#define MAXTRACE_HAVE_PTHREAD_STACK_SIZE 1
#endif
#if defined(__linux__) || defined(__FreeBSD__)
#include <link.h>
#define MAXTRACE_HAVE_DL_ITERATE_PHDR 1
#endif

// Sanitizers' frames are larger (redzones about every local), and their
// threads are given more stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MAXTRACE_SANITIZED_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MAXTRACE_SANITIZED_FRAMES 1
#endif
#endif

namespace maxtrace {
namespace detail {

std::size_t parse_thread_count(const char* text) noexcept {
    if (text == nullptr || *text == '\0') return 0;
    std::size_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        // Saturates just above the cap, so that no number of digits overflows.
        value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(*c - '0'), kMaxThreads + 1);
    }
    return std::min(value, kMaxThreads);
}

std::size_t usable_cpus() noexcept {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t thread_count(unsigned requested, std::size_t n, std::size_t min_per_thread) noexcept {
    const std::size_t by_work = n / std::max<std::size_t>(min_per_thread, 1);
    if (by_work <= 1) return 1;  // before reading the environment: small batches stay cheap
    std::size_t count = requested;
    if (count == 0) count = parse_thread_count(std::getenv("MAXTRACE_NUM_THREADS"));
    if (count == 0) count = usable_cpus();
    return std::max<std::size_t>(1, std::min({count, kMaxThreads, by_work}));
}

std::size_t first_round(std::size_t per_thread, unsigned requested, std::size_t n,
                        std::size_t min_per_thread) noexcept {
    const std::size_t threads = std::min(thread_count(requested, n, min_per_thread), usable_cpus());
    return std::max<std::size_t>(1, per_thread) * threads;
}

namespace {

#if defined(MAXTRACE_HAVE_DL_ITERATE_PHDR)
/// The thread-local storage of every module loaded now, in bytes: the
/// system places a new thread's copy of it on the thread's stack.
std::size_t thread_local_storage_bytes() noexcept {
    std::size_t total = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* sum) {
            for (int k = 0; k < static_cast<int>(info->dlpi_phnum); ++k) {
                if (info->dlpi_phdr[k].p_type == PT_TLS) {
                    // Each module's block is aligned as its segment says.
                    *static_cast<std::size_t*>(sum) += info->dlpi_phdr[k].p_memsz + info->dlpi_phdr[k].p_align;
                }
            }
            return 0;
        },
        &total);
    return total;
}
#else
std::size_t thread_local_storage_bytes() noexcept { return 0; }
#endif

}  // namespace

std::size_t thread_stack_size() noexcept {
#if defined(MAXTRACE_SANITIZED_FRAMES)
    constexpr std::size_t own = std::size_t{1} << 20;
#else
    constexpr std::size_t own = std::size_t{256} << 10;
#endif
    std::size_t size = own + thread_local_storage_bytes();
#if defined(MAXTRACE_HAVE_PTHREAD_STACK_SIZE)
    const long smallest = sysconf(_SC_THREAD_STACK_MIN);
    if (smallest > 0) size = std::max(size, static_cast<std::size_t>(smallest));
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size > 0) {
        const std::size_t page = static_cast<std::size_t>(page_size);
        size = (size + page - 1) / page * page;
    }
#endif
    return size;
}

namespace {

/// A thread of the library: a POSIX thread with a stack of the given size
/// where the system has them, else a std::thread. start() runs run(argument)
/// on it, and false means the system refused it; a started thread must be
/// joined.
class Thread {
public:
    bool start(void* (*run)(void*), void* argument, std::size_t stack_size) noexcept {
#if defined(MAXTRACE_HAVE_PTHREAD_STACK_SIZE)
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        bool started = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
                       pthread_create(&handle_, &attributes, run, argument) == 0;
        pthread_attr_destroy(&attributes);
        return started;
#else
        (void)stack_size;
        try {
            handle_ = std::thread(run, argument);
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
#endif
    }
    void join() noexcept {
#if defined(MAXTRACE_HAVE_PTHREAD_STACK_SIZE)
        pthread_join(handle_, nullptr);
#else
        handle_.join();
#endif
    }

private:
#if defined(MAXTRACE_HAVE_PTHREAD_STACK_SIZE)
    pthread_t handle_{};
#else
    std::thread handle_;
#endif
};

/// Contiguous split of n problems into `chunks` parts whose sizes differ by at
/// most one: the first n % chunks parts take one extra problem.
struct Chunking {
    std::size_t n;
    std::size_t chunks;
    std::size_t begin(std::size_t k) const { return k * (n / chunks) + std::min(k, n % chunks); }
    std::size_t end(std::size_t k) const { return begin(k + 1); }
};

/// The size of the chunk of a pool's job of n problems on `threads` threads
/// that starts after the first `claimed`: an equal share of the rest between
/// twice the threads, at least a sixteenth of a thread's share of the job
/// (and one problem), at most the rest.
std::size_t next_chunk_size(std::size_t n, std::size_t threads, std::size_t claimed) noexcept {
    const std::size_t rest = n - claimed;
    const std::size_t smallest = std::max<std::size_t>(1, n / (16 * threads));
    const std::size_t share = (rest + 2 * threads - 1) / (2 * threads);
    return std::min(rest, std::max(smallest, share));
}

/// How long an idle thread of the pool checks for a change before it sleeps.
constexpr std::chrono::microseconds kSpinTime{50};

/// A spinning thread's pause between two looks.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

/// Looks at done() until it holds or kSpinTime has passed; whether it held.
template <class Done>
bool spin_until(const Done& done) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            if (done()) return true;
            spin_pause();
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
    }
}

/// Whether this thread is solving a chunk of some batch now.
///
/// In the thread block the system sets up with each thread (the initial-exec
/// model) rather than allocated on a thread's first use: the library is often
/// linked into a module loaded at run time (the Python package, the Octave
/// modules), whose variables of the default model are allocated with malloc
/// by the first access in each thread, and a worker's first malloc gives it an
/// arena of its own, 64 MiB of address space for the rest of the process.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((tls_model("initial-exec")))
#endif
thread_local bool inside_a_chunk = false;

/// Runs body on a chunk with inside_a_chunk set, restoring it afterwards.
void solve_chunk(RangeBody body, const void* context, std::size_t begin, std::size_t end) noexcept {
    const bool outer = inside_a_chunk;
    inside_a_chunk = true;
    body(context, begin, end);
    inside_a_chunk = outer;
}

class Pool {
public:
    /// (The workers' records never move: a worker holds on to its own.)
    Pool() { workers_.reserve(kMaxThreads); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    /// Runs the job on the caller and threads - 1 workers; false (and nothing
    /// done) when another job holds the pool. Workers beyond `most` (the CPUs
    /// the process may run on now, less the caller's) are stopped and joined
    /// first: the process's CPUs were narrowed since they were started.
    bool try_run(std::size_t n, std::size_t threads, std::size_t most, RangeBody body, const void* context) noexcept {
        if (taken_.exchange(true, std::memory_order_acquire)) return false;
        retire_workers_beyond(most);
        add_workers(threads - 1);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            body_ = body;
            context_ = context;
            job_n_ = n;
            job_threads_ = threads;
            claimed_ = 0;
            unsolved_ = n;
            joined_ = 1;
            finished_.store(false, std::memory_order_relaxed);
            jobs_posted_.fetch_add(1, std::memory_order_release);
            const std::size_t helpers = std::min(threads - 1, workers_.size());
            if (helpers == workers_.size()) {
                job_posted_.notify_all();
            } else {
                for (std::size_t i = 0; i < helpers; ++i) job_posted_.notify_one();
            }
            solve_chunks(lock);
            if (unsolved_ != 0) {
                // The others' last chunks are short: a brief spin usually sees
                // them end, without a sleep and a wake through the kernel.
                lock.unlock();
                spin_until([this] { return finished_.load(std::memory_order_acquire); });
                lock.lock();
                job_done_.wait(lock, [this] { return unsolved_ == 0; });
            }
            job_n_ = 0;
            claimed_ = 0;
        }
        taken_.store(false, std::memory_order_release);
        return true;
    }

    /// Stops and joins the workers if no job holds the pool; afterwards the
    /// pool is never used again.
    void shut_down() noexcept {
        if (taken_.exchange(true, std::memory_order_acquire)) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        job_posted_.notify_all();
        for (Worker& worker : workers_) worker.thread.join();
        workers_.clear();
    }

private:
    /// Starts workers until there are `wanted`, or the system refuses one.
    /// Only the holder of the pool calls it.
    void add_workers(std::size_t wanted) noexcept {
        wanted = std::min(wanted, workers_.capacity());
        if (workers_.size() >= wanted) return;
        const std::size_t stack = thread_stack_size();
        while (workers_.size() < wanted) {
            // In the capacity reserved: no allocation, and no record moves.
            workers_.push_back({this, workers_.size(), Thread{}});
            Worker& worker = workers_.back();
            if (!worker.thread.start(&Pool::worker_main, &worker, stack)) {
                workers_.pop_back();
                return;
            }
        }
    }

    /// Stops and joins the workers from number `kept` on (the last started).
    /// Only the holder of the pool calls it, between jobs: they are idle.
    void retire_workers_beyond(std::size_t kept) noexcept {
        if (workers_.size() <= kept) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kept_ = kept;
        }
        job_posted_.notify_all();
        for (std::size_t k = kept; k < workers_.size(); ++k) workers_[k].thread.join();
        workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(kept), workers_.end());
        std::lock_guard<std::mutex> lock(mutex_);
        kept_ = kMaxThreads;
    }

    struct Worker {
        Pool* pool;
        std::size_t index;  // in workers_
        Thread thread;
    };

    /// A worker's life: sleep until a job has unclaimed chunks, solve them;
    /// end when the pool stops or retires it.
    static void* worker_main(void* worker) noexcept {
        const Worker& self = *static_cast<const Worker*>(worker);
        self.pool->work(self.index);
        return nullptr;
    }
    void work(std::size_t index) noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        // A worker joins a job while it has unclaimed problems and fewer
        // threads than it may run on (a spinning worker was not chosen by
        // the wakes: it counts itself in).
        const auto woken = [&] {
            return stopping_ || index >= kept_ || (claimed_ < job_n_ && joined_ < job_threads_);
        };
        for (;;) {
            if (!woken()) {
                // Idle: a short spin for the next job of a loop of calls
                // before the sleep (the wait below looks again under the lock).
                const std::uint64_t seen = jobs_posted_.load(std::memory_order_relaxed);
                lock.unlock();
                spin_until([&] { return jobs_posted_.load(std::memory_order_acquire) != seen; });
                lock.lock();
            }
            job_posted_.wait(lock, woken);
            if (stopping_ || index >= kept_) return;
            ++joined_;
            solve_chunks(lock);
        }
    }

    /// Claims and solves chunks of the current job until none is left. The
    /// lock is held on entry and on return, released while a chunk is solved.
    void solve_chunks(std::unique_lock<std::mutex>& lock) noexcept {
        while (claimed_ < job_n_) {
            const std::size_t begin = claimed_;
            const std::size_t end = begin + next_chunk_size(job_n_, job_threads_, begin);
            claimed_ = end;
            const RangeBody body = body_;
            const void* context = context_;
            lock.unlock();
            solve_chunk(body, context, begin, end);
            lock.lock();
            unsolved_ -= end - begin;
            if (unsolved_ == 0) {
                finished_.store(true, std::memory_order_release);
                job_done_.notify_one();
            }
        }
    }

    std::atomic<bool> taken_{false};  // a job (or the shutdown) holds the pool
    std::vector<Worker> workers_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable job_posted_;
    std::condition_variable job_done_;
    bool stopping_ = false;
    std::size_t kept_ = kMaxThreads;  // workers from this index on end
    // The current job: problems claimed_ .. job_n_ - 1 are unclaimed, and
    // unsolved_ of the job_n_ not yet solved.
    RangeBody body_ = nullptr;
    const void* context_ = nullptr;
    std::size_t job_n_ = 0;
    std::size_t job_threads_ = 1;
    std::size_t claimed_ = 0;
    std::size_t unsolved_ = 0;
    std::size_t joined_ = 0;  // threads on the current job, the caller's among them
    // Read by spinning threads without the mutex: the jobs posted so far, and
    // whether the current job's last chunk is solved.
    std::atomic<std::uint64_t> jobs_posted_{0};
    std::atomic<bool> finished_{false};
};

std::atomic<Pool*> shared_pool_pointer{nullptr};

#if defined(MAXTRACE_HAVE_PTHREAD_ATFORK)
/// Pools a forked child forgot, kept reachable (a leak checker would
/// otherwise report them) but never used again.
std::vector<Pool*>* forgotten_pools = nullptr;

/// In a forked child the parent's workers do not exist: a new pool is made
/// on demand, and the old one is left untouched (its mutex may be held).
void forget_pool_in_child() {
    Pool* old = shared_pool_pointer.exchange(nullptr, std::memory_order_relaxed);
    if (old == nullptr) return;
    try {
        if (forgotten_pools == nullptr) forgotten_pools = new std::vector<Pool*>;
        forgotten_pools->push_back(old);
    } catch (const std::bad_alloc&) {
    }
}
std::atomic<bool> fork_handler_registered{false};
#endif

/// The process's pool, made on first use; null when it cannot be made.
Pool* shared_pool() noexcept {
    Pool* pool = shared_pool_pointer.load(std::memory_order_acquire);
    if (pool != nullptr) return pool;
    Pool* fresh = nullptr;
    try {
        fresh = new Pool;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!shared_pool_pointer.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel)) {
        delete fresh;  // another thread made one first; it is `pool` now
        return pool;
    }
#if defined(MAXTRACE_HAVE_PTHREAD_ATFORK)
    if (!fork_handler_registered.exchange(true)) pthread_atfork(nullptr, nullptr, forget_pool_in_child);
#endif
    return fresh;
}

/// At exit (or when the module that holds the library is unloaded): the idle
/// workers are stopped and joined. The pool itself stays where the pointer
/// finds it, held for good: a batch run later in the exit sequence (from
/// another static destructor) finds it taken and starts threads of its own,
/// and leak checkers still see the pool as reachable.
struct PoolShutdown {
    PoolShutdown() = default;
    PoolShutdown(const PoolShutdown&) = delete;
    PoolShutdown& operator=(const PoolShutdown&) = delete;
    ~PoolShutdown() {
        if (Pool* pool = shared_pool_pointer.load(std::memory_order_acquire)) pool->shut_down();
    }
} pool_shutdown;

/// The job on threads started for it alone (the pool is taken): chunk 0 on
/// the caller, the others on new threads; the chunks of threads the system
/// refuses are solved here.
/// A chunk for a thread of its own.
struct OwnChunk {
    RangeBody body;
    const void* context;
    std::size_t begin, end;
    Thread thread;
    static void* run(void* chunk) noexcept {
        const OwnChunk& c = *static_cast<const OwnChunk*>(chunk);
        solve_chunk(c.body, c.context, c.begin, c.end);
        return nullptr;
    }
};

void run_on_new_threads(std::size_t n, std::size_t threads, RangeBody body, const void* context) noexcept {
    const Chunking split{n, threads};
    std::vector<OwnChunk> chunks;
    try {
        chunks.reserve(threads - 1);
    } catch (const std::bad_alloc&) {
        solve_chunk(body, context, 0, n);  // no room to describe the chunks: all of them here
        return;
    }
    const std::size_t stack = thread_stack_size();
    std::size_t next_chunk = 1;
    for (; next_chunk < threads; ++next_chunk) {
        // Within the capacity reserved: no allocation, and no chunk moves.
        chunks.push_back({body, context, split.begin(next_chunk), split.end(next_chunk), Thread{}});
        if (!chunks.back().thread.start(&OwnChunk::run, &chunks.back(), stack)) {
            chunks.pop_back();
            break;
        }
    }
    solve_chunk(body, context, split.begin(0), split.end(0));
    for (; next_chunk < threads; ++next_chunk) solve_chunk(body, context, split.begin(next_chunk), split.end(next_chunk));
    for (OwnChunk& chunk : chunks) chunk.thread.join();
}

}  // namespace

void run_ranges(std::size_t n, std::size_t threads, RangeBody body, const void* context) noexcept {
    if (n == 0) return;
    if (threads <= 1 || inside_a_chunk) {
        solve_chunk(body, context, 0, n);
        return;
    }
    const std::size_t cpus = usable_cpus();
    threads = std::min({threads, n, cpus, kMaxThreads});
    if (threads <= 1) {
        solve_chunk(body, context, 0, n);
        return;
    }
    Pool* pool = shared_pool();
    if (pool != nullptr && pool->try_run(n, threads, cpus - 1, body, context)) return;
    run_on_new_threads(n, threads, body, context);
}

}  // namespace detail
}  // namespace maxtrace
