// Seeded random families of 3x3 matrices and the scales they are tried at.
//
// Every family draws a matrix whose largest |entry| is exactly 1 (the draw is
// divided by its own largest entry, and x / |x| is exact), so that after
// multiplication by a scale s the largest |entry| is s itself: the scale is
// the quantity the solver's range test looks at.
//
// The generator is std::mt19937_64, whose output the language fixes, and the
// conversion to doubles is written out here, so a seed draws the same
// matrices with every compiler and standard library.
#ifndef MAXTRACE_TESTS_ROBUST_FAMILIES_HPP
#define MAXTRACE_TESTS_ROBUST_FAMILIES_HPP

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "maxtrace/maxtrace.hpp"

namespace robust {

using maxtrace::Mat3;

/// Uniform doubles from a seeded 64-bit Mersenne twister.
class Random {
public:
    explicit Random(std::seed_seq& seeds) : engine_(seeds) {}
    /// @return a double uniform in [0, 1), a multiple of 2^-53
    double unit() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }
    /// @return a double uniform in [-1, 1)
    double symmetric() { return 2.0 * unit() - 1.0; }
    /// @return 10^(lo + (hi - lo) u), log-uniform between 10^lo and 10^hi
    double log_uniform(double lo, double hi);

private:
    std::mt19937_64 engine_;
};

enum class Family {
    dense,            ///< entries uniform in [-1, 1)
    rotation,         ///< uniformly distributed rotations
    near_half_turn,   ///< turns by pi - t, t in [0, 1e-3), plus 1e-6 noise
    near_rotation,    ///< rotations plus 1e-3 noise
    reflection,       ///< det < 0: improper orthogonal, half of them times a diagonal
    rank1,            ///< a b^T
    rank2,            ///< a b^T + c d^T
    near_rank2,       ///< a b^T + 0.01 p q^T
    symmetric,        ///< (B + B^T) / 2, exactly symmetric
    nearly_symmetric, ///< symmetric plus a skew part of 1e-7 to 1e-3
    near_identity,    ///< I + e N, e from 1e-8 to 1e-2
    higham_noferini,  ///< Higham and Noferini's A(y), y^2 from 1 to 1e-16
};

struct FamilyInfo {
    Family family;
    const char* name;
};

struct Scale {
    double value;      ///< the largest |entry| of the scaled matrix
    const char* name;  ///< identifier-safe name for test names
};

/// Every family, in a fixed order.
const std::vector<FamilyInfo>& all_families();

/// Every scale the families are tried at, smallest first.
const std::vector<Scale>& all_scales();

/// The seed for this run: MAXTRACE_SEED from the environment when set, else a
/// fixed default.
std::uint64_t run_seed();

/// A generator for one (family, scale) cell: the same seed gives the same
/// matrices to every method tried on the cell.
Random cell_random(std::uint64_t seed, int family_index, int scale_index);

/// One matrix of the family, largest |entry| exactly 1.
Mat3 draw(Family family, Random& random);

/// s A entry by entry (exact when s is a power of two and nothing underflows).
Mat3 scaled(const Mat3& A, double s);

}  // namespace robust

#endif  // MAXTRACE_TESTS_ROBUST_FAMILIES_HPP
