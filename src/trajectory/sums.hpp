// Internal: the one pass of the trajectory routines over a frame.
//
// For points p_k (rows, float or double), an origin o and a partner cloud
// q_k with weights w_k (1 without them), with d_k = p_k - o, it forms
//
//     d  = sum_k w_k d_k,
//     dq = sum_k w_k d_k q_k^T      (dq[i + 3j] = sum_k w_k d_k(i) q_k(j)),
//     dd = sum_k w_k ||d_k||^2,
//
// each a compensated sum. The points are read as they are stored, x y z x y
// z ...: element e of the stream goes to lane e mod 24, and the partner is
// given three times, as its rows q, as (y, z, x) and as (z, x, y), so that
// the products d(i) q(j) of all nine pairs are elementwise products of
// streams with no shuffle (the partner is the fixed reference of a series,
// or a frame of a matrix, prepared once). Each lane adds the terms of 16
// rows of eight points plainly and enters that block's sum with Knuth's
// two-sum, whose error is kept apart; the lanes of a coordinate are then
// combined in lane order. The error of each sum is about eps times the sum
// plus 16 eps times the sum of its terms' magnitudes, whatever n.
//
// The code is written once (sums-inl.hpp) over GCC's vector types of 24
// doubles as three vectors of eight, and built for the base target, AVX2
// and AVX-512: every operation is the separately rounded operation of each
// lane, so all three give the same bits.
#ifndef MAXTRACE_TRAJECTORY_SUMS_HPP
#define MAXTRACE_TRAJECTORY_SUMS_HPP

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MAXTRACE_TRAJECTORY_X86 1
#else
#define MAXTRACE_TRAJECTORY_X86 0
#endif

namespace maxtrace {
namespace detail {
namespace trajectory_sums {

/// The partner cloud of n points, three times (3n doubles each), and the
/// weights repeated three times a point (w_k at 3k, 3k+1, 3k+2), or null.
struct Partner {
    const double* q0;  ///< rows x y z
    const double* q1;  ///< rows y z x
    const double* q2;  ///< rows z x y
    const double* w3;
};

struct Sums {
    double d[3];
    double dq[9];
    double dd;
};

enum class Path { portable, avx2, avx512 };

/// The widest path this processor runs (MAXTRACE_SIMD as for the exact route).
Path best_path() noexcept;

/// The sums of n >= 1 points of P (3n values) about origin against the partner.
void frame_sums(Path path, const double* P, const double origin[3], const Partner& q, std::size_t n,
                Sums& out) noexcept;
void frame_sums(Path path, const float* P, const double origin[3], const Partner& q, std::size_t n,
                Sums& out) noexcept;

// The builds (src/trajectory/sums_portable.cpp, src/simd/trajectory_sums_avx2.cpp and
// src/simd/trajectory_sums_avx512.cpp).
void frame_sums_portable(const double* P, const double origin[3], const Partner& q, std::size_t n,
                         Sums& out) noexcept;
void frame_sums_portable(const float* P, const double origin[3], const Partner& q, std::size_t n,
                         Sums& out) noexcept;
#if MAXTRACE_TRAJECTORY_X86
void frame_sums_avx2(const double* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept;
void frame_sums_avx2(const float* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept;
void frame_sums_avx512(const double* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept;
void frame_sums_avx512(const float* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept;
#endif

}  // namespace trajectory_sums
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_TRAJECTORY_SUMS_HPP
