// The batches' thread splitting: every problem solved exactly once, for every
// size and thread count, and in the awkward cases (a batch started from
// inside a chunk, several callers at once, a forked child).
#include "frontend/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/wait.h>
#include <unistd.h>
#define MAXTRACE_TEST_CAN_FORK 1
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

}  // namespace
