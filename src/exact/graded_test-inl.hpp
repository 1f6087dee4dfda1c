// Which matrices the quaternion route leaves to the graded route
// (graded_route.cpp): compiled once per lane type (no include guard), inside
// the lane's namespace MAXTRACE_LANE_NAMESPACE, like key_quartic-inl.hpp. The
// quaternion steps (quaternion_steps-inl.hpp) fold the test into the lanes
// they trust: the single call asks all of it; vector lanes leave every lane
// that passes its first half to the single call, which decides (see
// left_to_the_single_call()), so the batch and the single call choose alike.
//
// The quaternion route mixes all nine entries of B in the sums of its key
// matrix, so whatever lies below eps |B| is lost, and its rotation is off by
// about eps |B| / (s2 + sign(det B) s3). That is the best possible for a
// matrix whose small singular values live in a general direction; but when
// they live in rows or columns that are small themselves (a graded matrix
// D1 G D2, a thin cloud's correlation, one weight far above the others), the
// entries hold them to their own relative accuracy, and orthogonal
// transformations of one row or column at a time keep it. The test sends a
// matrix there when both hold:
//   - s2 is small against s1: |cof B|_F^2 = G^2 = s1^2 s2^2 + s1^2 s3^2 +
//     s2^2 s3^2 lies between s1^2 s2^2 and 3 s1^2 s2^2, and F^2 = |B|_F^2
//     between s1^2 and 3 s1^2, so G^2 < kGradedSecond F^4 implies
//     s2 / s1 < 3 sqrt(kGradedSecond) = 0.094, and s2 / s1 < 0.018 implies
//     the test;
//   - the grading is what makes s2 small: E, B with each row divided by its
//     largest |entry| and then each column by its own, has G_E^2 / F_E^4 at
//     least kGradedGain times G^2 / F^4 (its s2 / s1 is about sqrt of that,
//     16 times, larger), and E itself is of rank two beyond rounding. A
//     nearly rank-one or rank-two matrix of rows and columns of comparable
//     size stays so when equilibrated, and is left to the quaternion route,
//     which resolves it as well as any route can.
// The first test is a few operations on the invariants the quaternion route
// computes anyway; the second runs only when some lane passes the first.
//
// The includer provides the lane interface of quaternion_steps-inl.hpp, and
// includes key_quartic-inl.hpp before this file.

#ifndef MAXTRACE_GRADED_OUT_OF_LINE
#if defined(__GNUC__) || defined(__clang__)
#define MAXTRACE_GRADED_OUT_OF_LINE __attribute__((noinline))
#else
#define MAXTRACE_GRADED_OUT_OF_LINE
#endif
#endif

namespace MAXTRACE_LANE_NAMESPACE {

/// s2 / s1 small: G^2 < kGradedSecond F^4 (see above).
constexpr double kGradedSecond = 0x1p-10;

/// The equilibrated matrix's G^2 / F^4 at least this many times B's.
constexpr double kGradedGain = 0x1p8;

/// The equilibrated matrix's G_E^2 / F_E^4 at least this (its s2 / s1 above
/// about 3e-13): below it, E is of rank one to rounding, its G_E is made of
/// rounding errors, and so is the gain.
constexpr double kGradedResolved = 0x1p-80;

/// The larger of a and b (either when equal; a NaN-free comparison).
template <class V>
inline V larger_of(V a, V b) {
    return select(a < b, b, a);
}

/// The lanes whose s2 is small against s1, given F^2 and G^2 of B.
template <class V, class M>
inline M small_second_lanes(V F2, V G2) {
    return G2 < splat<V>(kGradedSecond) * (F2 * F2);
}

/// The nine entries of B, by value.
template <class V>
struct NineLanes {
    V b[9];
};

/// The second half of graded_lanes(), out of line: the quaternion steps'
/// loop stays compact for the lanes (nearly all) that never need it. B comes
/// by value, copied only where the call is made, so that its address never
/// leaves the steps and their lanes can stay in registers.
template <class V, class M>
MAXTRACE_GRADED_OUT_OF_LINE M equilibrated_gain_lanes(NineLanes<V> entries, M small_second);

/// The lanes of B (column-major, largest |entry| in [1, 2)) to leave to the
/// graded route, given the lanes of small_second_lanes() for B. (The second
/// half forms B's invariants again, the same operations on the same bits,
/// rather than keep them alive through the quaternion steps.)
template <class V, class M>
inline M graded_lanes(const V* B, M small_second) {
    if (all_of(mask_not(small_second))) return small_second;
    NineLanes<V> entries;
    for (int k = 0; k < 9; ++k) entries.b[k] = B[k];
    return equilibrated_gain_lanes<V, M>(entries, small_second);
}

/// The lanes the quaternion steps must not trust because of the grading
/// test. The single call (scalar lane, M = bool) asks the whole test. Vector
/// lanes leave every lane whose s2 is small against s1 to the single call,
/// which asks the whole test for it and, where the matrix is not graded,
/// runs the same quaternion steps on the same bits: the result is the
/// lane's, and the vector steps never reach the out-of-line half, whose call
/// would make the compiler save the chains' registers around it (a few per
/// cent of the batch; range/optimal_rotation/... in bench/maxtrace_bench.cpp).
/// Ordinary matrices seldom have s2 / s1 below 0.094, so the single calls
/// this adds are rare.
/// (Lanes whose untrusted matrices do not go to the single call define
/// MAXTRACE_LANE_WHOLE_GRADED_TEST and ask the whole test.)
template <class V, class M>
inline M left_to_the_single_call(const V* B, M small_second) {
#if defined(MAXTRACE_LANE_WHOLE_GRADED_TEST)
    return graded_lanes<V, M>(B, small_second);
#else
    (void)B;
    return small_second;
#endif
}

/// The single call's lane (one matrix, M = bool): the whole test.
template <class V>
inline bool left_to_the_single_call(const V* B, bool small_second) {
    return graded_lanes<V, bool>(B, small_second);
}

template <class V, class M>
MAXTRACE_GRADED_OUT_OF_LINE M equilibrated_gain_lanes(NineLanes<V> entries, M small_second) {
    const V* B = entries.b;
    const KeyQuartic<V> b = key_quartic(B);
    const V F2 = b.F2, G2 = b.G2;
    // E: rows, then columns, divided by their largest |entry| (a zero line
    // stays zero; its divisor is taken as 1).
    // Each line is multiplied by the reciprocal of its largest |entry| (one
    // division a line; the test needs E only to a few units in the last
    // place).
    const V one = splat<V>(1.0), zero = splat<V>(0.0);
    V E[9];
    for (int i = 0; i < 3; ++i) {
        const V m = larger_of(larger_of(abs(B[i]), abs(B[i + 3])), abs(B[i + 6]));
        const V f = one / select(m > zero, m, one);
        for (int j = 0; j < 3; ++j) E[i + 3 * j] = B[i + 3 * j] * f;
    }
    for (int j = 0; j < 3; ++j) {
        const V m = larger_of(larger_of(abs(E[3 * j]), abs(E[3 * j + 1])), abs(E[3 * j + 2]));
        const V f = one / select(m > zero, m, one);
        for (int i = 0; i < 3; ++i) E[i + 3 * j] = E[i + 3 * j] * f;
    }
    const KeyQuartic<V> e = key_quartic(E);
    const V e_F4 = e.F2 * e.F2;
    const M gain = e.G2 * (F2 * F2) >= G2 * e_F4 * splat<V>(kGradedGain);
    const M resolved = e.G2 >= splat<V>(kGradedResolved) * e_F4;
    return mask_and(small_second, mask_and(gain, resolved));
}

}  // namespace MAXTRACE_LANE_NAMESPACE
