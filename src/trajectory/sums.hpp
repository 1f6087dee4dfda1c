// Internal: the one pass of the trajectory routines over a frame.
//
// For points p_k (rows, float or double), an origin o and a partner cloud
// q_k with weights w_k (1 without them), with d_k = p_k - o, it forms
//
//     d  = sum_k w_k d_k,
//     dq = sum_k w_k d_k q_k^T      (dq[i + 3j] = sum_k w_k d_k(i) q_k(j)),
//     dd = sum_k w_k ||d_k||^2,
//
// each a compensated sum. Eight points at a time (a row) are read as they
// are stored, x y z x y z ..., and split into x, y and z by shuffles; the
// partner (the fixed reference of a series, or a frame of a matrix,
// prepared once) is held as coordinate planes. Point k goes to lane k mod 8
// of each sum; each lane adds the terms of 16 rows plainly and enters that
// block's sum with Knuth's two-sum, whose error is kept apart; the lanes are
// combined in lane order at the end. The error of each sum is about eps
// times the sum plus 16 eps times the sum of its terms' magnitudes,
// whatever n.
//
// The code is written once (sums-inl.hpp) over GCC's vector types and
// built for the base target (two lanes at a time), AVX2 (four) and AVX-512
// (eight): every operation is the separately rounded operation of each lane,
// so all three give the same bits.
#ifndef MAXTRACE_TRAJECTORY_SUMS_HPP
#define MAXTRACE_TRAJECTORY_SUMS_HPP

#include <cstddef>

#include "simd/target.hpp"

namespace maxtrace {
namespace detail {
namespace trajectory_sums {

/// The partner cloud of n points as planes x, y, z and its weights (or
/// null), each padded with zeros to a multiple of eight points.
struct Partner {
    const double* x;
    const double* y;
    const double* z;
    const double* w;
};

/// The padded length of n points' planes.
constexpr std::size_t padded(std::size_t n) { return (n + 7) / 8 * 8; }

struct Sums {
    double d[3];
    double dq[9];
    double dd;
};


/// The workspace of one frame of block_sums(): 64-byte aligned.
constexpr std::size_t kStateBytes = 27 * 64;

/// The target the process runs on (runnable_target(Target::automatic)).
Target best_path() noexcept;

/// The sums of n >= 1 points of P (3n values) about origin against the
/// partner, by the build of target_entries(path).
void frame_sums(Target path, const double* P, const double origin[3], const Partner& q, std::size_t n,
                Sums& out) noexcept;
void frame_sums(Target path, const float* P, const double origin[3], const Partner& q, std::size_t n,
                Sums& out) noexcept;

/// frame_sums() of `count` frames P[b] (origins at 3b) against one partner,
/// into out[b], with the same bits, the partner read from the cache: the
/// workspace holds count * kStateBytes bytes, 64-byte aligned.
void block_sums(Target path, const double* const* P, const double* origins, std::size_t count, const Partner& q,
                std::size_t n, Sums* out, void* workspace) noexcept;
void block_sums(Target path, const float* const* P, const double* origins, std::size_t count, const Partner& q,
                std::size_t n, Sums* out, void* workspace) noexcept;

// The builds (src/trajectory/sums_portable.cpp, src/simd/trajectory_sums_avx2.cpp and
// src/simd/trajectory_sums_avx512.cpp), the entries of the target table.
void frame_sums_portable(const double* P, const double origin[3], const Partner& q, std::size_t n,
                         Sums& out) noexcept;
void block_sums_portable(const double* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept;
void frame_sums_portable(const float* P, const double origin[3], const Partner& q, std::size_t n,
                         Sums& out) noexcept;
void block_sums_portable(const float* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept;
#if MAXTRACE_SIMD_X86
void frame_sums_avx2(const double* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept;
void block_sums_avx2(const double* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept;
void frame_sums_avx2(const float* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept;
void block_sums_avx2(const float* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept;
void frame_sums_avx512(const double* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept;
void block_sums_avx512(const double* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept;
void frame_sums_avx512(const float* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) noexcept;
void block_sums_avx512(const float* const* P, const double* origins, std::size_t count, const Partner& q,
                       std::size_t n, Sums* out, void* workspace) noexcept;
#endif

}  // namespace trajectory_sums
}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_TRAJECTORY_SUMS_HPP
