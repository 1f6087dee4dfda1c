// Runs one routine a given number of times over one input family, cycling
// through its 1024 matrices, for counting instructions under callgrind:
//
//   maxtrace_callgrind_loop ROUTINE FAMILY CALLS
//
// The difference of the instruction totals of two runs with different CALLS,
// divided by the difference of CALLS, is the cost of one call with set-up,
// input generation and process start-up cancelled out. Prints a checksum of
// the results so that no call can be optimised away.
#include "families.hpp"
#include "routines.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const bench::Family* find_family(const std::string& name) {
    for (const bench::Family& f : bench::families()) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

void usage() {
    std::fprintf(stderr, "usage: maxtrace_callgrind_loop ROUTINE FAMILY CALLS\n  routines:");
    for (const bench::Routine& r : bench::routines()) std::fprintf(stderr, " %s", r.name);
    std::fprintf(stderr, "\n  families:");
    for (const bench::Family& f : bench::families()) std::fprintf(stderr, " %s", f.name.c_str());
    std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        usage();
        return 2;
    }
    const bench::Routine* routine = bench::find_routine(argv[1]);
    const bench::Family* family = find_family(argv[2]);
    const long calls = std::strtol(argv[3], nullptr, 10);
    if (!routine || !family || calls < 0) {
        usage();
        return 2;
    }
    const std::vector<bench::Mat3>& inputs = family->matrices;
    double checksum = 0.0;
    for (long k = 0; k < calls; ++k) {
        bench::Mat3 r;
        routine->solve(inputs[static_cast<std::size_t>(k) % inputs.size()], r);
        checksum += r[0];
    }
    std::printf("%s %s %ld calls, checksum %.17g\n", routine->name, family->name.c_str(), calls, checksum);
    return 0;
}
