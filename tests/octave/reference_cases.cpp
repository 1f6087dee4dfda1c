// Writes the reference cases that test_reference.m replays through the Octave
// modules: a fixed set of matrices, each with several (method, maxit) pairs,
// and what the C++ library returns for them.
//
// One case per line, 21 numbers: method, maxit, the nine entries of A, the
// nine entries of R (both column-major) and info. Every double is written
// with %.17g, which names it exactly: reading it back with a correctly rounded
// strtod gives the same bits, the sign of a zero included.
//
// Usage: maxtrace_reference_cases <output file>
#include "maxtrace/maxtrace.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using maxtrace::Mat3;

// A small generator written out here (splitmix64), so that the matrices are
// the same with every standard library; std::uniform_real_distribution is not.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : state_(seed) {}

    /// Uniform in [lo, hi), from the top 53 bits of the next output.
    double uniform(double lo, double hi) {
        const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
        return lo + (hi - lo) * unit;
    }

private:
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

Mat3 dense(Generator& g, double scale) {
    Mat3 A;
    for (double& a : A) a = scale * g.uniform(-2.0, 2.0);
    return A;
}

// The rotation of a random unit quaternion (not uniform on SO(3), which these
// cases do not need), plus noise of the given size on each entry.
Mat3 near_rotation(Generator& g, double noise) {
    double q[4];
    double norm2 = 0.0;
    for (double& c : q) {
        c = g.uniform(-1.0, 1.0);
        norm2 += c * c;
    }
    const double s = 1.0 / std::sqrt(norm2);
    const double w = q[0] * s, x = q[1] * s, y = q[2] * s, z = q[3] * s;
    Mat3 R = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
              2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
              2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
    for (double& r : R) r += noise * g.uniform(-1.0, 1.0);
    return R;
}

double det(const Mat3& A) {
    return A[0] * (A[4] * A[8] - A[7] * A[5]) - A[3] * (A[1] * A[8] - A[7] * A[2]) +
           A[6] * (A[1] * A[5] - A[4] * A[2]);
}

// Dense with det < 0: a dense matrix with its first column negated if needed.
Mat3 negative_det(Generator& g) {
    Mat3 A = dense(g, 1.0);
    if (det(A) > 0)
        for (int i = 0; i < 3; ++i) A[i] = -A[i];
    return A;
}

Mat3 symmetric(Generator& g) {
    Mat3 A = dense(g, 1.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < i; ++j) A[j + 3 * i] = A[i + 3 * j];
    return A;
}

// u v^T + s w z^T: rank 1 for s = 0, rank 2 otherwise.
Mat3 low_rank(Generator& g, double s) {
    Mat3 A;
    double u[3], v[3], w[3], z[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = g.uniform(-1.0, 1.0);
        v[i] = g.uniform(-1.0, 1.0);
        w[i] = g.uniform(-1.0, 1.0);
        z[i] = g.uniform(-1.0, 1.0);
    }
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) A[i + 3 * j] = u[i] * v[j] + s * (w[i] * z[j]);
    return A;
}

std::vector<Mat3> matrices() {
    Generator g(20240917);
    std::vector<Mat3> all = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},      // zero: symmetric, R = I
        {1, 0, 0, 0, 1, 0, 0, 0, 1},      // identity
        {1, 0, 0, 0, -1, 0, 0, 0, -1},    // symmetric, R a half-turn
        {-1, 0, 0, 0, -1, 0, 0, 0, -1},   // -I
        {0, 1, 0, -1, 0, 0, 0, 0, 1},     // a quarter-turn
        {1, 0, 0, 0, 1, 0, 0, 0, -1},     // a reflection
        {2, 1, 0, 0, 2, 1, 0, 0, 2},      // Jordan-like, non-symmetric
    };
    for (int k = 0; k < 24; ++k) all.push_back(dense(g, 1.0));
    for (int k = 0; k < 16; ++k) all.push_back(near_rotation(g, 1e-3));
    for (int k = 0; k < 12; ++k) all.push_back(negative_det(g));
    for (int k = 0; k < 8; ++k) all.push_back(symmetric(g));
    for (int k = 0; k < 6; ++k) all.push_back(low_rank(g, k % 2 == 0 ? 0.0 : 0.7));
    for (double scale : {1e-3, 0.05, 30.0, 1e6}) {
        for (int k = 0; k < 4; ++k) all.push_back(dense(g, scale));
    }
    return all;
}

// The (method, maxit) pairs every matrix is solved with: Newton first with a
// generous and with a tight limit, the singular-value path, another Newton
// selector, and limits <= 0 (which act as 1).
constexpr int settings[][2] = {{0, 50}, {1, 50}, {0, 3}, {2, 8}, {-7, 0}, {0, -4}};

void write_double(std::FILE* out, double x) { std::fprintf(out, " %.17g", x); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    for (const Mat3& input : matrices()) {
        for (const auto& setting : settings) {
            Mat3 A = input;
            Mat3 R;
            int info = 0;
            try {
                maxtrace::maxtrace(A, R, setting[0], setting[1], info);
            } catch (const maxtrace::stop_error& e) {
                std::fprintf(stderr, "unexpected stop %d on a reference case\n", e.code());
                std::fclose(out);
                return 1;
            }
            std::fprintf(out, "%d %d", setting[0], setting[1]);
            for (double a : input) write_double(out, a);
            for (double r : R) write_double(out, r);
            std::fprintf(out, " %d\n", info);
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
