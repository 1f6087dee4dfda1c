// The batch interface must give, for every problem, the bits that a single
// call of maxtrace() gives, whatever the number of problems and of threads,
// never write its inputs and never write past its n results.
//
// Inputs are a seeded mixture of the matrices users hand in (dense, symmetric,
// near-identity, det < 0, rank one, zero, non-finite), from the tests' one
// generator. The seed is printed and can be set with MAXTRACE_SEED.
#include "maxtrace/batch.hpp"
#include "maxtrace/maxtrace.hpp"

#include "frontend/thread_pool.hpp"

#include <gtest/gtest.h>

#include "tests/support/checks.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/matrices.hpp"
#include "tests/support/random.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#define MAXTRACE_TEST_CAN_LIMIT_ADDRESS_SPACE 1
#endif
// The sanitizers reserve terabytes of address space; a limit on it stops them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#undef MAXTRACE_TEST_CAN_LIMIT_ADDRESS_SPACE
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#undef MAXTRACE_TEST_CAN_LIMIT_ADDRESS_SPACE
#endif
#endif

namespace {

using maxtrace::Mat3;

constexpr int kDefaultMaxit = 50;

using maxtrace_support::Random;

std::uint64_t bits_of(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

/// A dense matrix with its first column negated when that makes det < 0.
Mat3 negative_det(Random& g) {
    Mat3 a = maxtrace_support::random_dense(g, 2.0);
    if (maxtrace_support::determinant(a) > 0) {
        for (int i = 0; i < 3; ++i) a[i] = -a[i];
    }
    return a;
}

/// A dense matrix with one entry replaced by NaN or an infinity.
Mat3 non_finite(Random& g) {
    Mat3 a = maxtrace_support::random_dense(g, 2.0);
    const double values[3] = {maxtrace_support::qnan, maxtrace_support::inf, -maxtrace_support::inf};
    const int position = g.below(9);
    a[position] = values[g.below(3)];
    return a;
}

/// Matrix number i of a batch, of the kinds a batch meets in practice, in
/// turn, mostly dense: symmetric, near the identity, det < 0, rank one, zero
/// and non-finite.
Mat3 mixed(Random& g, std::size_t i) {
    using namespace maxtrace_support;
    switch (i % 10) {
        case 1: return random_symmetric(g, 2.0);
        case 3: return plus_noise(g, identity(), 1e-3);
        case 5: return negative_det(g);
        case 7: return scaled(random_low_rank(g, 1), 4.0);
        case 8: return i % 20 == 8 ? Mat3{} : non_finite(g);
        default: return random_dense(g, 2.0);
    }
}

std::vector<double> make_batch(std::size_t n, std::uint64_t seed) {
    Random g = Random::stream(seed, 40);
    std::vector<double> A;
    A.reserve(9 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const Mat3 a = mixed(g, i);
        A.insert(A.end(), a.begin(), a.end());
    }
    return A;
}

struct Results {
    std::vector<double> R;
    std::vector<int> info;
};

/// The reference: one call of maxtrace() per problem.
Results solve_one_by_one(const std::vector<double>& A, std::size_t n, int method, int maxit) {
    Results expected{std::vector<double>(9 * n), std::vector<int>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        Mat3 a;
        Mat3 r;
        std::copy(A.begin() + 9 * i, A.begin() + 9 * (i + 1), a.begin());
        maxtrace::maxtrace(a, r, method, maxit, expected.info[i]);
        std::copy(r.begin(), r.end(), expected.R.begin() + 9 * i);
    }
    return expected;
}

/// Bit-for-bit equality of the first `count` doubles, naming the first
/// difference as (problem, entry).
::testing::AssertionResult same_bits(const std::vector<double>& expected,
                                     const std::vector<double>& actual, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        if (bits_of(expected[k]) != bits_of(actual[k])) {
            return ::testing::AssertionFailure()
                   << "problem " << k / 9 << ", entry " << k % 9 << ": expected " << expected[k]
                   << " (bits " << std::hex << bits_of(expected[k]) << "), got " << std::dec
                   << actual[k] << " (bits " << std::hex << bits_of(actual[k]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_info(const std::vector<int>& expected,
                                     const std::vector<int>& actual, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (expected[i] != actual[i]) {
            return ::testing::AssertionFailure() << "problem " << i << ": expected info "
                                                 << expected[i] << ", got " << actual[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// Values the batch must leave alone past its n results.
constexpr double kGuardValue = -7.25;
constexpr int kGuardInfo = 12345;
constexpr std::size_t kGuardProblems = 2;

/// Runs the batch on n mixed problems and checks it against single calls:
/// same bits and statuses, inputs untouched, nothing written past the end.
void check_batch_matches_single_calls(std::size_t n, unsigned threads, int method, int maxit) {
    const std::uint64_t seed = maxtrace_support::test_seed();
    SCOPED_TRACE("MAXTRACE_SEED=" + std::to_string(seed) + ", n=" + std::to_string(n) +
                 ", threads=" + std::to_string(threads) + ", method=" + std::to_string(method) +
                 ", maxit=" + std::to_string(maxit));
    const std::vector<double> A = make_batch(n, seed);
    const std::vector<double> A_before = A;
    const Results expected = solve_one_by_one(A, n, method, maxit);

    Results actual{std::vector<double>(9 * (n + kGuardProblems), kGuardValue),
                   std::vector<int>(n + kGuardProblems, kGuardInfo)};
    maxtrace::maxtrace_batch(A.data(), actual.R.data(), actual.info.data(), n, method, maxit,
                             threads);

    EXPECT_TRUE(same_bits(expected.R, actual.R, 9 * n));
    EXPECT_TRUE(same_info(expected.info, actual.info, n));
    EXPECT_TRUE(same_bits(A_before, A, 9 * n)) << "the batch wrote its input";
    for (std::size_t k = 9 * n; k < actual.R.size(); ++k) {
        ASSERT_EQ(bits_of(actual.R[k]), bits_of(kGuardValue)) << "R written past the end at " << k;
    }
    for (std::size_t i = n; i < actual.info.size(); ++i) {
        ASSERT_EQ(actual.info[i], kGuardInfo) << "info written past the end at " << i;
    }
}

// ---------------------------------------------------------------------------
// Sizes against thread counts. kMoreThanN stands for n + 3 threads, which the
// batch must cut down to n.

constexpr unsigned kMoreThanN = ~0u;

struct SplitCase {
    std::size_t n;
    unsigned threads;
};

std::string name_of(const SplitCase& c) {
    const std::string threads = c.threads == kMoreThanN ? "MoreThanN" : std::to_string(c.threads);
    return "n" + std::to_string(c.n) + "_threads" + threads;
}

void PrintTo(const SplitCase& c, std::ostream* os) { *os << name_of(c); }

std::string split_case_name(const ::testing::TestParamInfo<SplitCase>& info) { return name_of(info.param); }

std::vector<SplitCase> split_cases() {
    const std::size_t sizes[] = {0, 1, 2, 9, 257, 10007};
    const unsigned thread_counts[] = {0, 1, 2, 3, 7, kMoreThanN};
    std::vector<SplitCase> cases;
    for (std::size_t n : sizes) {
        for (unsigned threads : thread_counts) {
            cases.push_back({n, threads});
        }
    }
    return cases;
}

class BatchSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BatchSplit, MatchesSingleCallsBitForBit) {
    const SplitCase c = GetParam();
    const unsigned threads = c.threads == kMoreThanN ? static_cast<unsigned>(c.n + 3) : c.threads;
    check_batch_matches_single_calls(c.n, threads, 0, kDefaultMaxit);
}

INSTANTIATE_TEST_SUITE_P(SizesAndThreads, BatchSplit, ::testing::ValuesIn(split_cases()),
                         split_case_name);

// ---------------------------------------------------------------------------
// method and maxit reach every problem as they are given: the singular-value
// path, a Newton iteration cut short (info -10 for many problems), and the
// values that act as maxit = 1 or as Newton first.

struct MethodCase {
    const char* name;
    int method;
    int maxit;
};

const MethodCase kMethodCases[] = {
    {"NewtonFirst", 0, kDefaultMaxit},   {"SingularValuePath", 1, kDefaultMaxit},
    {"NewtonOneEvaluation", 0, 1},       {"NewtonTwoEvaluations", 0, 2},
    {"NonPositiveMaxit", 0, -4},         {"OtherMethodValue", 7, kDefaultMaxit},
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class BatchMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(BatchMethod, MatchesSingleCallsBitForBit) {
    check_batch_matches_single_calls(613, 3, GetParam().method, GetParam().maxit);
}

INSTANTIATE_TEST_SUITE_P(Settings, BatchMethod, ::testing::ValuesIn(kMethodCases), maxtrace_support::CaseName());

// ---------------------------------------------------------------------------

TEST(BatchEmpty, ReadsAndWritesNothing) {
    maxtrace::maxtrace_batch(nullptr, nullptr, nullptr, 0, 0, kDefaultMaxit, 0);
    maxtrace::maxtrace_batch(nullptr, nullptr, nullptr, 0, 1, kDefaultMaxit, 5);
}

// The status of each path arrives in info: 0 for a symmetric matrix and for
// the singular-value path, the evaluation count 1..maxit after a converged
// Newton iteration.
TEST(BatchInfo, ReportsEachPath) {
    const std::vector<double> A = {
        2, 1, 0, 1, 3, 0, 0, 0, 1,          // symmetric
        1, 0.3, 0, -0.2, 1, 0, 0, 0, 1,     // near a rotation, not symmetric
    };
    std::vector<double> R(18);
    std::vector<int> info(2, kGuardInfo);

    maxtrace::maxtrace_batch(A.data(), R.data(), info.data(), 2, 0, kDefaultMaxit, 2);
    EXPECT_EQ(info[0], 0);
    EXPECT_TRUE(info[1] == -10 || (info[1] >= 1 && info[1] <= kDefaultMaxit)) << info[1];

    maxtrace::maxtrace_batch(A.data(), R.data(), info.data(), 2, 1, kDefaultMaxit, 2);
    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(info[1], 0);
}

// When the system refuses new threads, the batch solves every chunk on the
// calling thread. The refusal is real: in a fresh child process the address
// space is capped just above what is in use, so no 8 MiB thread stack fits.
// Exit codes of the child: 0 refused and correct, 1 wrong results, 2 the cap
// did not stop a thread (the test proves nothing then).
#ifdef MAXTRACE_TEST_CAN_LIMIT_ADDRESS_SPACE
[[noreturn]] void solve_with_threads_refused() {
    const std::size_t n = 1000;
    const std::vector<double> A = make_batch(n, maxtrace_support::test_seed());
    const Results expected = solve_one_by_one(A, n, 0, kDefaultMaxit);
    Results actual{std::vector<double>(9 * n), std::vector<int>(n)};

    long pages_in_use = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages_in_use) != 1) pages_in_use = 0;
        std::fclose(statm);
    }
    if (pages_in_use <= 0) _exit(2);
    const rlim_t cap = static_cast<rlim_t>(pages_in_use) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       (rlim_t{2} << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    try {
        std::thread probe([] {});
        probe.join();
        _exit(2);
    } catch (const std::system_error&) {
    }

    maxtrace::maxtrace_batch(A.data(), actual.R.data(), actual.info.data(), n, 0, kDefaultMaxit, 4);
    const bool same = same_bits(expected.R, actual.R, 9 * n) && same_info(expected.info, actual.info, n);
    _exit(same ? 0 : 1);
}

TEST(BatchThreadsRefusedDeathTest, SolvesEveryChunkOnTheCallingThread) {
    // A re-executed child starts without the thread stacks that glibc keeps
    // for reuse after the other tests, so its first new thread needs a new stack.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(solve_with_threads_refused(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace

namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Threads for a batch: the request, else MAXTRACE_NUM_THREADS (a positive
// decimal integer, nothing else), else the usable CPUs; never more than the
// work can use (n / min_per_thread) nor kMaxThreads.
TEST(BatchThreads, TheWorkBoundsEveryCount) {
    using maxtrace::detail::kMaxThreads;
    using maxtrace::detail::thread_count;
    ScopedEnvironment unset("MAXTRACE_NUM_THREADS", nullptr);
    const std::size_t usable = maxtrace::detail::usable_cpus();
    struct Case {
        unsigned requested;
        std::size_t n, min_per_thread, expected;
    };
    const Case cases[] = {
        {0, 1000000, 1, std::min(usable, kMaxThreads)},
        {5, 1000000, 1, 5},                 // an explicit count wins over the CPUs
        {1000000, 100000, 1, kMaxThreads},  // and is cut to the cap
        {1000000, 100000, 1000, 100},       // and to the work
        {64, 10 * 512, 512, 10},
        {0, 8191, 8192, 1},                 // less than two shares: one thread
        {7, 1, 8192, 1},
        {3, 0, 1, 1},
        {3, 100, 0, 3},                     // a minimum of 0 counts as 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thread_count(c.requested, c.n, c.min_per_thread), c.expected)
            << "requested " << c.requested << ", n " << c.n << ", min " << c.min_per_thread;
    }
}

TEST(BatchThreads, EnvironmentVariableTakesPositiveDecimalIntegersOnly) {
    using maxtrace::detail::kMaxThreads;
    using maxtrace::detail::thread_count;
    const std::size_t usable = std::min(maxtrace::detail::usable_cpus(), kMaxThreads);
    struct Case {
        const char* value;
        std::size_t expected;  // 0: ignored, the usable CPUs
    };
    const Case cases[] = {{"3", 3},      {"1", 1},         {"007", 7},         {"1024", 1024},
                          {"1025", 1024}, {"99999999999", 1024}, {"184467440737095516160", 1024},
                          {"0", 0},      {"-2", 0},        {" -1", 0},         {"+4", 0},
                          {" 4", 0},     {"4 ", 0},        {"two", 0},         {"4x", 0},
                          {"0x10", 0},   {"1e3", 0},       {"", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(maxtrace::detail::parse_thread_count(c.value), c.expected) << "'" << c.value << "'";
        ScopedEnvironment env("MAXTRACE_NUM_THREADS", c.value);
        EXPECT_EQ(thread_count(0, 1000000, 1), c.expected ? c.expected : usable) << "'" << c.value << "'";
        EXPECT_EQ(thread_count(5, 1000000, 1), 5u) << "explicit count under '" << c.value << "'";
        EXPECT_EQ(thread_count(0, 2, 1), std::min<std::size_t>(2, c.expected ? c.expected : usable));
    }
    EXPECT_EQ(maxtrace::detail::parse_thread_count(nullptr), 0u);
}

#if defined(__linux__)
TEST(BatchThreads, DefaultFollowsTheAffinityMask) {
    ScopedEnvironment unset("MAXTRACE_NUM_THREADS", nullptr);
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "needs two CPUs";
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &saved)) CPU_SET(cpu, &two), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const std::size_t count = maxtrace::detail::thread_count(0, 1000000, 1);
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(count, 2u);
}
#endif

}  // namespace
