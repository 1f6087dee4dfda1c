// The batches' thread splitting: every problem solved exactly once, for every
// size and thread count, and in the awkward cases (a batch started from
// inside a chunk, several callers at once, a forked child).
#include "frontend/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/wait.h>
#include <unistd.h>
#define MAXTRACE_TEST_CAN_FORK 1
#endif
#if defined(__linux__)
#include <dirent.h>
#include <sched.h>

#include <climits>
#include <cstdio>
#include <cstring>
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MAXTRACE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MAXTRACE_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define MAXTRACE_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MAXTRACE_TEST_THREAD_SANITIZER 1
#endif
#endif

namespace {

using maxtrace::detail::parallel_for;
using maxtrace::detail::run_ranges;

/// Counts how often each problem of a batch of n is solved, and on how many
/// distinct chunks' calls.
class Coverage {
public:
    explicit Coverage(std::size_t n) : n_(n), counts_(new std::atomic<int>[n]) {
        for (std::size_t i = 0; i < n; ++i) counts_[i] = 0;
    }
    void solve(std::size_t begin, std::size_t end) const {
        for (std::size_t i = begin; i < end; ++i) counts_[i].fetch_add(1);
    }
    ::testing::AssertionResult each_once() const {
        for (std::size_t i = 0; i < n_; ++i) {
            if (counts_[i] != 1) return ::testing::AssertionFailure() << "problem " << i << " solved " << counts_[i] << " times";
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::size_t n_;
    std::unique_ptr<std::atomic<int>[]> counts_;
};

void run_on(std::size_t n, std::size_t threads, const Coverage& coverage) {
    run_ranges(
        n, threads,
        [](const void* context, std::size_t begin, std::size_t end) {
            static_cast<const Coverage*>(context)->solve(begin, end);
        },
        &coverage);
}

TEST(Parallel, SolvesEveryProblemOnceForEverySizeAndThreadCount) {
    for (std::size_t n : {0, 1, 2, 3, 5, 17, 64, 1000, 100003}) {
        for (std::size_t threads : {1, 2, 3, 4, 7, 16, 40}) {
            SCOPED_TRACE("n " + std::to_string(n) + ", threads " + std::to_string(threads));
            const Coverage coverage(n);
            run_on(n, threads, coverage);
            EXPECT_TRUE(coverage.each_once());
        }
    }
}

// Right after a wide job the pool's workers are all awake and looking for
// work; a narrower job that follows at once still runs on no more threads
// than it asked for.
TEST(Parallel, AJobRightAfterAWideOneRunsOnAtMostTheThreadsAskedFor) {
    const std::size_t cpus = maxtrace::detail::usable_cpus();
    if (cpus < 3) GTEST_SKIP() << "needs three CPUs";
    struct Threads {
        std::mutex mutex;
        std::set<std::thread::id> seen;
    };
    const auto body = [](const void* context, std::size_t begin, std::size_t end) {
        auto& threads = *static_cast<Threads*>(const_cast<void*>(context));
        // Long enough a chunk that every thread that joins gets some.
        volatile double x = 0;
        for (std::size_t i = begin; i < end; ++i) {
            for (int k = 0; k < 2000; ++k) x = x + 1.0;
        }
        std::lock_guard<std::mutex> lock(threads.mutex);
        threads.seen.insert(std::this_thread::get_id());
    };
    for (std::size_t asked : {std::size_t{1}, std::size_t{2}}) {
        for (int round = 0; round < 20; ++round) {
            Threads wide, narrow;
            run_ranges(4000, cpus, body, &wide);
            run_ranges(4000, asked, body, &narrow);
            ASSERT_LE(narrow.seen.size(), asked) << "round " << round;
        }
    }
}

// A batch started from a chunk (of the pool's workers or of the caller)
// completes on that thread instead of waiting for the busy pool.
TEST(Parallel, BatchInsideAChunkCompletes) {
    const std::size_t outer = 64, inner = 1000;
    const Coverage coverage(outer * inner);
    parallel_for(outer, 8, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            parallel_for(inner, 4, 1, [&](std::size_t b, std::size_t e) { coverage.solve(i * inner + b, i * inner + e); });
        }
    });
    EXPECT_TRUE(coverage.each_once());
}

// Callers on several threads at once: one holds the pool, the others run on
// threads of their own; all complete.
TEST(Parallel, ConcurrentCallersAllComplete) {
    const std::size_t callers = 6, rounds = 40, n = 5000;
    std::vector<std::unique_ptr<Coverage>> coverages;
    for (std::size_t c = 0; c < callers * rounds; ++c) coverages.emplace_back(new Coverage(n));
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            for (std::size_t r = 0; r < rounds; ++r) run_on(n, 4, *coverages[c * rounds + r]);
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t c = 0; c < coverages.size(); ++c) EXPECT_TRUE(coverages[c]->each_once()) << "batch " << c;
}

// Rounds: consecutive ranges that cover [0, n) once each in order, the stop
// check between two of them (never after the last), a stop answered true
// ending the run there, and an exception from the check ending it too.
TEST(Parallel, RoundsCoverTheBatchInOrderAndStopWhereAsked) {
    using maxtrace::detail::run_in_rounds;
    struct Case {
        std::size_t n, first, stop_after_round;  // 0: never stop
        bool stops;
    };
    const Case cases[] = {{0, 1, 0, false},       {1, 1, 0, false},     {5, 100, 0, false},
                          {1000, 1, 0, false},    {100003, 7, 0, false}, {1000, 1, 1, true},
                          {1000, 1, 3, true},     {100003, 7, 2, true},
                          {100003, 100003, 1, false}};  // one round: no check
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", first " + std::to_string(c.first) + ", stop after round " +
                     std::to_string(c.stop_after_round));
        std::vector<std::pair<std::size_t, std::size_t>> rounds;
        std::size_t checks = 0;
        const bool finished = run_in_rounds(
            c.n, c.first, [&](std::size_t begin, std::size_t end) { rounds.emplace_back(begin, end); },
            [&] { return ++checks == c.stop_after_round; });
        EXPECT_EQ(finished, !c.stops);
        std::size_t covered = 0;
        for (const auto& [begin, end] : rounds) {
            EXPECT_EQ(begin, covered);
            EXPECT_LT(begin, end);
            covered = end;
        }
        if (finished) {
            EXPECT_EQ(covered, c.n);
            EXPECT_EQ(checks, rounds.empty() ? 0 : rounds.size() - 1);  // between rounds only
        } else {
            EXPECT_EQ(rounds.size(), c.stop_after_round);
            EXPECT_LT(covered, c.n);
        }
        if (!rounds.empty()) {
            EXPECT_EQ(rounds.front().second, std::min(c.n, c.first));
        }
    }
    std::size_t solved = 0;
    EXPECT_THROW(run_in_rounds(
                     1000, 10, [&](std::size_t begin, std::size_t end) { solved += end - begin; },
                     []() -> bool { throw std::runtime_error("interrupted"); }),
                 std::runtime_error);
    EXPECT_EQ(solved, 10u);
}

#if defined(MAXTRACE_TEST_CAN_FORK)
// A child forked after the parent's pool has run has none of its workers;
// its batches still complete (within the alarm: a wait for the parent's
// workers would hang).
TEST(Parallel, ForkedChildRunsBatches) {
    const Coverage warm(10000);
    run_on(10000, 4, warm);
    ASSERT_TRUE(warm.each_once());
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(20);
        bool all = true;
        for (int round = 0; round < 3; ++round) {
            const Coverage coverage(10000);
            run_on(10000, 4, coverage);
            all = all && coverage.each_once();
        }
        _exit(all ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not exit (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Coverage after(10000);
    run_on(10000, 4, after);
    EXPECT_TRUE(after.each_once()) << "the parent's pool after the fork";
}
#endif

#if defined(__linux__)
/// This process's address space (VmSize of /proc/self/status), in bytes.
std::size_t address_space_bytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmSize: %lu kB", &kib) == 1) break;
    }
    std::fclose(status);
    return static_cast<std::size_t>(kib) * 1024;
}

/// This process's threads (the entries of /proc/self/task).
std::size_t threads_now() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

/// Runs check() in a forked child (a process with one thread and no pool
/// yet) and returns what it reports: empty when all is well.
template <class Check>
std::string in_a_child(const Check& check) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == -1) return "no fork";
    if (child == 0) {
        alarm(60);
        const std::string report = check();
        const ssize_t written = write(pipe_ends[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return report + " (the child did not exit cleanly)";
    }
    return report;
}

// Batches that ask for far more threads than the process has CPUs (the
// largest request there is, and the cap) leave at most one thread per
// usable CPU behind them, each with a small stack: the address space grows
// by those stacks, where 1023 workers with the system's 8 MiB stacks took
// 8 GiB. And the pool does not grow with further requests.
TEST(Parallel, AHugeThreadRequestLeavesAtMostOneSmallThreadPerCpu) {
#if defined(MAXTRACE_TEST_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a process with threads";
#endif
    const std::string report = in_a_child([]() -> std::string {
        const std::size_t cpus = maxtrace::detail::usable_cpus();
        const std::size_t space_before = address_space_bytes(), threads_before = threads_now();
        if (space_before == 0 || threads_before != 1) return "cannot read /proc/self (or not one thread to begin with)";
        const std::size_t n = std::size_t{1} << 16;
        std::size_t most_threads = 0;
        for (unsigned requested : {UINT_MAX, 1024u, UINT_MAX}) {
            // (The pool's workers outlive the batch, so the threads counted
            // after it are all it had. A count taken in the chunks would
            // allocate there, and give each worker an arena of the allocator.)
            const Coverage coverage(n);
            parallel_for(n, requested, 1, [&](std::size_t begin, std::size_t end) { coverage.solve(begin, end); });
            if (!coverage.each_once()) return "a problem not solved exactly once";
            most_threads = std::max(most_threads, threads_now());
        }
        const std::size_t workers = threads_now() - 1;
        const std::size_t growth = address_space_bytes() - space_before;
        std::string report;
        if (most_threads > cpus) {
            report += "up to " + std::to_string(most_threads) + " threads on " + std::to_string(cpus) + " CPUs; ";
        }
#if !defined(MAXTRACE_TEST_SANITIZED)
        // Each worker's stack and guard page, and its share of the kernel's
        // and the allocator's bookkeeping (well under a MiB), besides a few
        // MiB for the pool itself. (A sanitizer maps memory of its own for
        // each thread.)
        const std::size_t allowed = workers * (maxtrace::detail::thread_stack_size() + (std::size_t{1} << 20)) +
                                    (std::size_t{8} << 20);
        if (growth > allowed) {
            report += "the address space grew by " + std::to_string(growth >> 10) + " KiB for " +
                      std::to_string(workers) + " workers (allowed " + std::to_string(allowed >> 10) + " KiB)";
        }
#else
        (void)growth;
#endif
        return report;
    });
    EXPECT_EQ(report, "");
}

// The process's CPUs narrowed after the pool has grown (sched_setaffinity, as
// taskset does): the next batch leaves only the workers the narrower set can
// run, and widening the set again lets the pool grow back.
TEST(Parallel, NarrowedCpusRetireTheWorkersBeyondThem) {
#if defined(MAXTRACE_TEST_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a process with threads";
#endif
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "needs three CPUs";
    const std::string report = in_a_child([&all]() -> std::string {
        cpu_set_t some;
        CPU_ZERO(&some);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu)
            if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++taken;
        cpu_set_t two;
        CPU_ZERO(&two);
        taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &some)) CPU_SET(cpu, &two), ++taken;
        std::string report;
        const std::size_t n = std::size_t{1} << 16;
        const struct Step {
            const cpu_set_t* set;
            const char* name;
        } steps[] = {{&some, "wide"}, {&two, "two CPUs"}, {&some, "wide again"}};
        for (const Step& step : steps) {
            if (sched_setaffinity(0, sizeof(cpu_set_t), step.set) != 0) return "sched_setaffinity failed";
            const Coverage coverage(n);
            parallel_for(n, UINT_MAX, 1, [&](std::size_t begin, std::size_t end) { coverage.solve(begin, end); });
            if (!coverage.each_once()) report += std::string(step.name) + ": a problem not solved exactly once; ";
            const std::size_t cpus = static_cast<std::size_t>(CPU_COUNT(step.set)), threads = threads_now();
            if (threads > cpus) {
                report += std::string(step.name) + ": " + std::to_string(threads) + " threads on " +
                          std::to_string(cpus) + " CPUs; ";
            }
        }
        return report;
    });
    EXPECT_EQ(report, "");
}
#endif

}  // namespace
