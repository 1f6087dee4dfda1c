// The vector target the library's one-thread ranges run on, and the one
// table of entry points per target.
//
// Every range of many matrices (the rotation in double and single precision,
// the derivative in both modes) and every pass of the alignment over the
// points exists once per target: portable C++ (one matrix, or four SSE2
// lanes, at a time), AVX2 and AVX-512 (F and DQ). Every target gives the same
// bits. Which target runs is decided here alone: the processor's features and
// the environment variable MAXTRACE_SIMD are read once per process
// (target.cpp), and a caller asks for the entry points of a target through
// target_entries(), never by testing the processor itself.
#ifndef MAXTRACE_SIMD_TARGET_HPP
#define MAXTRACE_SIMD_TARGET_HPP

#include <cstddef>

#include "maxtrace/maxtrace.hpp"

// The vector targets are compiled on x86-64 with GCC or Clang, whatever the
// flags of the build (their code carries its own target attributes); whether
// they run is decided at run time. Elsewhere only the portable target exists.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MAXTRACE_SIMD_X86 1
#else
#define MAXTRACE_SIMD_X86 0
#endif

namespace maxtrace {
namespace detail {

/// A target a range can be asked to run on. A vector target the processor
/// lacks runs the widest one below it that it has.
enum class Target {
    automatic,  ///< the widest target the processor has, or the one MAXTRACE_SIMD names
    portable,   ///< portable code, that of the single calls
    avx2,       ///< AVX2, four doubles (eight floats) a register
    avx512,     ///< AVX-512 F and DQ, eight doubles (sixteen floats) a register
};

/// The target a request runs on this processor, in this process: portable,
/// avx2 or avx512. For Target::automatic, the widest the processor has,
/// unless MAXTRACE_SIMD (read once per process) is "off" (portable), "avx2"
/// or "avx512" (that one, or the widest below it the processor has); any
/// other value of the variable is ignored.
Target runnable_target(Target requested) noexcept;

/// Whether Target::automatic runs vector code on this processor, in this
/// process.
bool vector_target_in_use() noexcept;

/// The single calls the ranges hand a matrix to when their lanes do not take
/// it (a tail shorter than a block, an input outside the lanes' scaling
/// range, a lane the vector steps do not trust). Each gives the bits every
/// lane must match.
using RotationCall = void (*)(const double* A, double* R) noexcept;
using RotationCallF32 = void (*)(const float* A, float* R) noexcept;

/// Which derivative a derivative range forms: dR in the direction X
/// (tangent, R written too) or gA for the cotangent X (cotangent, R not
/// written and may be null).
enum class DerivativeMode { tangent, cotangent };

/// The derivative's single calls on `count` consecutive matrices.
using DerivativeCalls = void (*)(const double* A, const double* X, DerivativeMode mode, double* R, double* Out,
                                 std::size_t count) noexcept;

namespace align_passes {
struct Points;
struct Sums;
}  // namespace align_passes

namespace trajectory_sums {
struct Partner;
struct Sums;
}  // namespace trajectory_sums

/// The second derivative's (Hessian-vector product's) single calls on
/// `count` consecutive matrices, cotangents gR and directions dA.
using HessianCalls = void (*)(const double* A, const double* gR, const double* dA, double* H,
                              std::size_t count) noexcept;

/// The single call's second-derivative steps in registers, at B (scaled)
/// with R = R(B), for the scaled cotangent G and direction D: false, with
/// nothing written, where they do not apply.
using HessianSteps = bool (*)(const double* B, const double* R, const double* G, const double* D,
                              double* H) noexcept;

/// The single call's derivative steps in registers, at B = 2^exponent A
/// (finite, nonzero) with R its rotation: false, with nothing written, where
/// they do not apply (the caller then takes the portable steps).
using DerivativeSteps = bool (*)(const double* B, const double* R, int exponent, const double* X,
                                 DerivativeMode mode, double* out) noexcept;

/// Moves between a block of matrices in the library's layout and a stack as
/// NumPy lays it out (simd/strided_moves.hpp), for values of type T; every
/// member null on a target without them.
template <class T>
struct StridedMoves {
    void (*gather_c_order)(const char* from, T* columns, std::size_t count) noexcept;
    void (*scatter_c_order)(const T* columns, char* to, std::size_t count) noexcept;
    void (*gather_entries)(const char* from, const std::ptrdiff_t* entry, T* columns, std::size_t count) noexcept;
    void (*scatter_entries)(const T* columns, char* to, const std::ptrdiff_t* entry, std::size_t count) noexcept;
};

/// The trajectories' sums over frames of points of type T
/// (trajectory/sums.hpp): one frame, and a block of frames against one
/// partner.
template <class T>
struct TrajectorySums {
    void (*frame)(const T* P, const double origin[3], const trajectory_sums::Partner& q, std::size_t n,
                  trajectory_sums::Sums& out) noexcept;
    void (*block)(const T* const* P, const double* origins, std::size_t count, const trajectory_sums::Partner& q,
                  std::size_t n, trajectory_sums::Sums* out, void* workspace) noexcept;
};

/// The entry points of one target. The ranges never include a dispatcher:
/// what they do not solve in lanes they hand to the single call they are
/// given.
struct TargetEntries {
    Target target;

    /// R + 9 i := the rotation of A + 9 i, i in [0, n); A and R do not overlap.
    void (*rotation_range)(const double* A, double* R, std::size_t n, RotationCall one) noexcept;

    /// The same on floats. `one` is the float single call; `wide` the double
    /// route rounded to float, the single call's answer for a matrix the
    /// float lanes do not trust.
    void (*rotation_range_f32)(const float* A, float* R, std::size_t n, RotationCallF32 one,
                               RotationCallF32 wide) noexcept;

    /// The derivative (and for the tangent the rotation) of matrices i in
    /// [0, n), the single calls given for the lanes left.
    void (*derivative_range)(const double* A, const double* X, DerivativeMode mode, double* R, double* Out,
                             std::size_t n, DerivativeCalls single) noexcept;

    /// The single call's derivative steps in registers; null on targets
    /// without them.
    DerivativeSteps derivative_steps;

    /// The Hessian-vector product of matrices i in [0, n), the single calls
    /// given for the lanes left, and the single call's steps in registers
    /// (null on targets without them).
    void (*hessian_range)(const double* A, const double* gR, const double* dA, double* H, std::size_t n,
                          HessianCalls single) noexcept;
    HessianSteps hessian_steps;

    /// The passes of the alignment over the points (align/passes.hpp).
    double (*largest_magnitude)(const double* X, std::size_t count) noexcept;
    void (*centroids_and_correlation)(const align_passes::Points& points, align_passes::Sums& sums) noexcept;
    double (*residual_sum)(const align_passes::Points& points, const align_passes::Sums& sums, const Mat3& R,
                           double to_common_p, double to_common_q) noexcept;
    void (*correlation_about_means)(const align_passes::Points& points, align_passes::Sums& sums) noexcept;

    /// The strided stacks' moves, in double and in float.
    StridedMoves<double> moves;
    StridedMoves<float> moves_f32;

    /// The trajectories' sums, over points in double and in float.
    TrajectorySums<double> trajectory;
    TrajectorySums<float> trajectory_f32;
};

/// The entry points of runnable_target(requested).
const TargetEntries& target_entries(Target requested) noexcept;

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_TARGET_HPP
