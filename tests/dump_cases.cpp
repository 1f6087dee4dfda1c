// Prints R and info as hex floats for a fixed, seeded set of matrices that
// exercises every path of the solver. Builds with different compilers and
// optimisation levels must print the same bytes.
//
//   dump_cases [count]     (default 120000)
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "maxtrace/maxtrace.hpp"
#include "solver/driver.hpp"

namespace {

using maxtrace::Mat3;

// A small self-contained generator (splitmix64), so the inputs do not depend
// on a standard library's distributions.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1) with 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0; }
};

Mat3 random_dense(SplitMix& g, double scale) {
    Mat3 A;
    for (double& a : A) a = scale * g.uniform();
    return A;
}

// A rotation from a random unit quaternion.
Mat3 random_rotation(SplitMix& g) {
    double w = g.uniform(), x = g.uniform(), y = g.uniform(), z = g.uniform();
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
            2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
            2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
}

Mat3 make_case(SplitMix& g, int family, int& method, int& maxit) {
    method = 0;
    maxit = 50;
    Mat3 A;
    switch (family) {
        case 0:  // dense, Newton first
            return random_dense(g, 2.0);
        case 1:  // dense, singular-value path
            method = 1;
            return random_dense(g, 2.0);
        case 2:  // dense, Newton given too few evaluations
            maxit = static_cast<int>(g.next() % 4);
            return random_dense(g, 2.0);
        case 3:  // symmetric
            A = random_dense(g, 2.0);
            A[3] = A[1], A[6] = A[2], A[7] = A[5];
            return A;
        case 4: {  // symmetric within the tolerance
            A = random_dense(g, 2.0);
            A[3] = A[1] + 0.9e-5 * g.uniform(), A[6] = A[2], A[7] = A[5];
            return A;
        }
        case 5: {  // near-rotations, some near a half-turn
            A = random_rotation(g);
            const double noise = (g.next() % 2) ? 1e-3 : 1e-6;
            for (double& a : A) a += noise * g.uniform();
            method = static_cast<int>(g.next() % 2);
            return A;
        }
        case 6: {  // rank one and rank two
            const Mat3 B = random_dense(g, 1.0), C = random_dense(g, 1.0);
            const int rank = 1 + static_cast<int>(g.next() % 2);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    A[i + 3 * j] = B[i] * C[j];
                    if (rank == 2) A[i + 3 * j] += B[i + 3] * C[j + 3];
                }
            method = static_cast<int>(g.next() % 2);
            return A;
        }
        case 7: {  // reflections and a negative determinant
            A = random_rotation(g);
            for (int j = 0; j < 3; ++j) A[2 + 3 * j] = -A[2 + 3 * j];
            method = static_cast<int>(g.next() % 2);
            return A;
        }
        case 8: {  // other scales (scaled and certified by the public routine)
            const double scales[] = {1e-300, 1e-8, 1e-3, 0.05, 0.3, 20.0, 1e5, 1e40, 1e300};
            A = random_dense(g, scales[g.next() % 9]);
            method = static_cast<int>(g.next() % 2);
            return A;
        }
        default: {  // non-finite entries
            A = random_dense(g, 2.0);
            const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
            A[g.next() % 9] = bad[g.next() % 3];
            method = static_cast<int>(g.next() % 2);
            return A;
        }
    }
}

using Solver = void (*)(Mat3&, Mat3&, const int&, const int&, int&);

void print_solve(long n, const char* tag, Mat3 A, int method, int maxit, Solver solve) {
    Mat3 R;
    int info = 0;
    try {
        solve(A, R, method, maxit, info);
    } catch (const maxtrace::stop_error& e) {
        std::printf("%ld %s stop %d\n", n, tag, e.code());
        return;
    }
    std::printf("%ld %s %d", n, tag, info);
    for (double r : R) std::printf(" %a", r);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 120000;
    SplitMix g{20261222};
    for (long n = 0; n < count; ++n) {
        int method, maxit;
        Mat3 A = make_case(g, static_cast<int>(n % 10), method, maxit);
        // The public routine, then the fixed-tolerance algorithm it wraps.
        print_solve(n, "p", A, method, maxit, maxtrace::maxtrace);
        print_solve(n, "u", A, method, maxit, maxtrace::detail::solve_unscaled);
    }
    return 0;
}
