// A count of every call of the global operator new in the program, for the
// benchmarks' allocs_per_call counter.
#ifndef MAXTRACE_BENCH_COUNTING_NEW_HPP
#define MAXTRACE_BENCH_COUNTING_NEW_HPP

#include <cstddef>

namespace bench {

/// Number of global operator new calls so far (all threads, all forms).
std::size_t allocations();

}  // namespace bench

#endif  // MAXTRACE_BENCH_COUNTING_NEW_HPP
