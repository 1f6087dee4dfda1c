// maxtrace_solve_filter: the rotation of each named routine of the benchmarks
// for each matrix read from standard input, so that a measurement written in
// Python (with its own many-digit reference) can hold the C++ peers to it.
//
//   maxtrace_solve_filter ROUTINE...
//
// Input: nine numbers per matrix, column-major, any format strtod reads
// (hexadecimal floats keep every bit). Output: one line per matrix and
// routine, the nine entries of R column-major as hexadecimal floats, the
// routines in the order named.
#include <cstdio>
#include <vector>

#include "routines.hpp"

int main(int argc, char** argv) {
    std::vector<const bench::Routine*> chosen;
    for (int i = 1; i < argc; ++i) {
        const bench::Routine* r = bench::find_routine(argv[i]);
        if (r == nullptr) {
            std::fprintf(stderr, "maxtrace_solve_filter: no routine named %s\n", argv[i]);
            return 2;
        }
        chosen.push_back(r);
    }
    if (chosen.empty()) {
        std::fprintf(stderr, "usage: maxtrace_solve_filter ROUTINE...\n");
        return 2;
    }
    maxtrace::Mat3 A{};
    for (;;) {
        for (double& a : A) {
            if (std::scanf("%la", &a) != 1) return std::feof(stdin) && &a == A.data() ? 0 : 1;
        }
        for (const bench::Routine* r : chosen) {
            maxtrace::Mat3 R{};
            r->solve(A, R);
            for (int k = 0; k < 9; ++k) std::printf(k < 8 ? "%a " : "%a\n", R[k]);
        }
    }
}
