// The quaternion route for the rotation maximising trace(R B), written once
// for a "lane" type and compiled once per lane (hence -inl): for one double
// (lanes_scalar.hpp, the single call), for four doubles in an AVX2 register
// and eight in an AVX-512 one (lanes_avx2.hpp, lanes_avx512.hpp, the
// batch), and likewise for floats (lanes_*_f32.hpp, the single-precision
// route, which rounds every step to float). Every instantiation runs the same
// sequence of separately rounded operations, so every lane of the vector path
// gives the bits of the scalar one.
//
// No include guard: the includer includes this file once per lane type,
// inside namespace maxtrace::detail with MAXTRACE_LANE_NAMESPACE naming the
// lane's namespace. The lane provides, for the value type V and its mask
// type M:
//   V + - * /, sqrt(V), abs(V), splat<V>(double),
//   V < V, V > V, V >= V (giving M), no_lanes<M>(), mask_and, mask_or,
//   mask_not, all_of(M),
//   select(M, V if_true, V if_false).
//
// The mathematics. For a quaternion q = (w, v), R(q) = I + (2 / q.q)(w [v]x
// + [v]x^2) is a rotation, and trace(R(q) B) = q^T N q / q^T q with the
// symmetric, traceless key matrix
//     N = [ tr B   k^T             ]    k = (b23 - b32, b31 - b13, b12 - b21)
//         [ k      B + B^T - tr B I ].
// With B = U S V^T and s = sign(det B), the eigenvalues of N are
//     l1 = d1 + d2 + s d3,  l2 = d1 - d2 - s d3,  l3 = -d1 + d2 - s d3,
//     l4 = -d1 - d2 + s d3,
// so the largest, l1, is the largest trace, its eigenvector the maximiser,
// and the gap to the next one is l1 - l2 = 2 (d2 + s d3): the rotation is
// well determined exactly when that gap is a fair fraction of |B|.
//
// l1 is the largest root of the characteristic polynomial
//     p(x) = x^4 - 2 F^2 x^2 - 8 det(B) x + F^4 - 4 G^2,
// F = |B|_F and G = |cof B|_F (all four roots are real; key_quartic-inl.hpp). Halley's method from
// any upper bound of the largest root decreases monotonically to it: with
// a_i = 1 / (x - l_i) > 0 for x > l1, S1 = sum a_i = p'/p and
// S2 = sum a_i^2, its step is
//     h = 2 p p' / (2 p'^2 - p p'') = 2 S1 / (S1^2 + S2),
// at least Newton's 1 / S1 (as S1^2 >= S2) and at most x - l1 = 1 / a_1 (as
// S1^2 + S2 - 2 S1 a_1 = (S1 - a_1)^2 + S2 - a_1^2 >= 0). Near l1 the error
// e = x - l1 becomes at most 6 e^3 / (l1 - l2)^2 (cubic convergence), for one
// division per step like Newton's.
//
// The eigenvector comes from the adjugate of M = N - l I, which for a simple
// eigenvalue is c q q^T, c = p'(l) = the product of the three gaps: its
// column k with the largest diagonal entry is q scaled by c q_k, q_k^2 >= 1/4.
// An error e in l mixes in the next eigenvector by about e / (l1 - l2); one
// product adj(M) times that column squares that ratio, so the quartic root
// need not be more accurate than the gap allows, and the remaining error is
// the rounding of the cofactors, about eps |B| / (l1 - l2).
//
// B is expected with its largest |entry| in [1, 2): F is in [1, 6], and no
// quantity below can overflow or lose precision to underflow.

#include "exact/key_quartic-inl.hpp"
#include "exact/graded_test-inl.hpp"

namespace MAXTRACE_LANE_NAMESPACE {

/// Limit on the Halley steps for the largest root. From the starting bound,
/// dense matrices need about three; a lane that has not converged by then has
/// a near double root and is sent to the finisher.
constexpr int kHalleySteps = 40;

/// The Halley iteration stops after a step h with h F^2 <= kHalleyStop p'(x),
/// tested as 2 p F^2 <= kHalleyStop (2 p'^2 - p p'') without the division.
/// Near l1, p'(x) is p'(l1) = (l1 - l2) 4 (d1 + s d3)(d1 + d2) to a factor
/// 1 + O(e / (l1 - l2)), and 4 (d1 + s d3)(d1 + d2) <= 6 F^2 (the largest
/// ratio, at d2 = d3 = d1 / 2), so the test makes h <= 2^-10.3 (l1 - l2): the
/// iteration is in its cubic phase, the error left in x is below
/// 6 h^3 / (l1 - l2)^2 <= 2^-28 (l1 - l2), and the share of the next
/// eigenvector it lets into the adjugate column, once squared by the product
/// with the adjugate, is below 2^-55.
constexpr double kHalleyStop = 0x1p-13;

/// The quaternion route is trusted when p'(l1) >= kGapFloor F^3. Since
/// p'(l1) = 8 (d2 + s d3)(d1 + s d3)(d1 + d2) <= 32 (d2 + s d3) d1^2 and
/// F >= d1, that implies kappa = d1 / (d2 + s d3) <= 32 / kGapFloor = 8192.
/// A lane type may ask for a higher floor (MAXTRACE_LANE_GAP_FLOOR, defined
/// by its includer): the single-precision lanes do, as float rounding in the
/// quartic's coefficients moves the root by eps_f F^4 / p'(l1).
#ifdef MAXTRACE_LANE_GAP_FLOOR
constexpr double kGapFloor = MAXTRACE_LANE_GAP_FLOOR;
#else
constexpr double kGapFloor = 0x1p-8;
#endif

/// Writes R(q) = I + h (w [v]x + [v]x^2), h = 2 / q.q, column-major. With q
/// unnormalised nothing is divided into q itself, and each entry is one
/// rounding of a short sum: R stays orthogonal to about 1.5e-15.
template <class V>
inline void rotation_from_quaternion(V w, V x, V y, V z, V* R) {
    const V one = splat<V>(1.0);
    const V h = splat<V>(2.0) / ((w * w + x * x) + (y * y + z * z));
    const V xx = x * x, yy = y * y, zz = z * z;
    const V xy = x * y, xz = x * z, yz = y * z;
    const V wx = w * x, wy = w * y, wz = w * z;
    R[0] = one - h * (yy + zz);
    R[1] = h * (xy + wz);
    R[2] = h * (xz - wy);
    R[3] = h * (xy - wz);
    R[4] = one - h * (xx + zz);
    R[5] = h * (yz + wx);
    R[6] = h * (xz + wy);
    R[7] = h * (yz - wx);
    R[8] = one - h * (xx + yy);
}

/// The quaternion route on B (column-major, largest |entry| in [1, 2)).
/// Writes R and returns the lanes where the route is trusted; the others
/// (a gap below kGapFloor, or no convergence) need the finisher, or, graded
/// (exact/graded_test-inl.hpp), the graded route, and their R must be ignored.
/// small_second, where given, receives the lanes whose s2 is small against
/// s1 (graded_test-inl.hpp's first test), trusted or not.
template <class V, class M>
inline M quaternion_rotation(const V* B, V* R, M* small_second = nullptr) {
    const V b00 = B[0], b10 = B[1], b20 = B[2];
    const V b01 = B[3], b11 = B[4], b21 = B[5];
    const V b02 = B[6], b12 = B[7], b22 = B[8];

    // The key matrix N (symmetric: the upper triangle). The diagonal of the
    // lower block is b_ii - b_jj - b_kk, each difference rounded once.
    const V n00 = (b00 + b11) + b22;
    const V n01 = b12 - b21, n02 = b20 - b02, n03 = b01 - b10;
    const V n11 = (b00 - b11) - b22, n22 = (b11 - b00) - b22, n33 = (b22 - b00) - b11;
    const V n12 = b01 + b10, n13 = b02 + b20, n23 = b12 + b21;

    // The invariants and p(x) = x^4 + a2 x^2 + a1 x + a0.
    const KeyQuartic<V> quartic = key_quartic(B);
    const V F2 = quartic.F2, det = quartic.det;
    const V a2 = quartic.a2, a1 = quartic.a1, a0 = quartic.a0;
    const V F = sqrt(F2);
    // Whether s2 is small against s1 (graded_test-inl.hpp), ready before
    // the Halley steps need the processor.
    const M second_small = small_second_lanes<V, M>(F2, quartic.G2);

    // Starting bound. The roots sum to 0 and their squares to 4 F^2, so
    // l1 <= sqrt(3) F; for det <= 0, l1 = d1 + d2 - d3 <= sqrt(2) F. One
    // square root, of F^2, which the first step waits for anyway. Rounding
    // (or a computed det <= 0 whose true sign is positive, possible only when
    // d3 is a few ulps of d1) may leave the bound a few ulps below l1; the
    // iteration then stops at once, as close as it gets.
    V x = select(det > splat<V>(0.0), splat<V>(1.7320508075688772), splat<V>(1.4142135623730951)) * F;

    // Halley from above. p' increases from l1 on (p'' > 0 beyond the largest
    // root of p'', which lies below l1), so p'(x) >= p'(l1) at every iterate:
    // once p'(x) is below the gap floor, p'(l1) is too, and the lane is given
    // to the finisher at once, before a step made of rounding noise (near a
    // multiple root p' is) can throw x below l1. A lane stops when p(x) <= 0
    // (the root reached within rounding: no step) or its step is small enough
    // for the eigenvector (kHalleyStop). 2 p'^2 - p p'' = p^2 (S1^2 + S2) is
    // at least p'^2: no cancellation. 2 p' is formed as (4 x)(...) + 2 a1,
    // exactly twice p', to save a dependent multiplication.
    const V slope_floor = splat<V>(kGapFloor) * (F2 * F);
    const V a1_twice = splat<V>(2.0) * a1;
    const V a2_twice = splat<V>(2.0) * a2;
    M converged = no_lanes<M>();
    M flat = no_lanes<M>();
    for (int step = 0; step < kHalleySteps && !all_of(converged); ++step) {
        const V xx = x * x;
        const V t = xx + a2;
        const V p = t * xx + (a1 * x + a0);
        const V s = t + xx;
        const V dp = (splat<V>(2.0) * x) * s + a1;
        const V dp_twice = (splat<V>(4.0) * x) * s + a1_twice;
        const V ddp = splat<V>(12.0) * xx + a2_twice;
        const V den = dp_twice * dp - p * ddp;
        const V p_twice = splat<V>(2.0) * p;
        const V step_size = (p_twice * dp) / den;
        const M steep = dp >= slope_floor;
        const M running = mask_not(converged);
        x = select(mask_and(mask_and(running, steep), p > splat<V>(0.0)), x - step_size, x);
        flat = mask_or(flat, mask_and(running, mask_not(steep)));
        converged = mask_or(converged, mask_or(mask_not(steep), mask_not(p_twice * F2 > splat<V>(kHalleyStop) * den)));
    }

    // The gap test on p'(l1) = (l1 - l2)(l1 - l3)(l1 - l4) at the root found.
    const V xx = x * x;
    const V slope = (splat<V>(2.0) * x) * ((xx + a2) + xx) + a1;
    const M trusted = mask_and(mask_and(mask_and(converged, mask_not(flat)), slope >= slope_floor),
                               mask_not(left_to_the_single_call(B, second_small)));
    if (small_second != nullptr) *small_second = second_small;

    // The adjugate of M = N - x I: its ten distinct entries (it is
    // symmetric), each a 3x3 cofactor expanded along one row of M, from the
    // 2x2 minors t of rows 0, 1 and u of rows 2, 3 (columns i < j; u01 is not
    // needed):
    // adj(M)(i, k) = (-1)^(i+k) det(M without row k, column i).
    const V m00 = n00 - x, m11 = n11 - x, m22 = n22 - x, m33 = n33 - x;
    const V t01 = m00 * m11 - n01 * n01, t02 = m00 * n12 - n02 * n01, t03 = m00 * n13 - n03 * n01;
    const V t12 = n01 * n12 - n02 * m11, t13 = n01 * n13 - n03 * m11, t23 = n02 * n13 - n03 * n12;
    const V u02 = n02 * n23 - m22 * n03, u03 = n02 * m33 - n23 * n03;
    const V u12 = n12 * n23 - m22 * n13, u13 = n12 * m33 - n23 * n13, u23 = m22 * m33 - n23 * n23;
    // Rows 0 and 1 against u (rows 2, 3); rows 2 and 3 against t (rows 0, 1).
    const V j00 = (m11 * u23 - n12 * u13) + n13 * u12;
    const V j11 = (m00 * u23 - n02 * u03) + n03 * u02;
    const V j01 = splat<V>(0.0) - ((n01 * u23 - n02 * u13) + n03 * u12);
    const V j22 = (n03 * t13 - n13 * t03) + m33 * t01;  // row 3, columns 0, 1, 3
    const V j33 = (n02 * t12 - n12 * t02) + m22 * t01;  // row 2, columns 0, 1, 2
    const V j02 = (n13 * t23 - n23 * t13) + m33 * t12;  // row 3, columns 1, 2, 3
    const V j03 = splat<V>(0.0) - ((n12 * t23 - m22 * t13) + n23 * t12);
    const V j12 = splat<V>(0.0) - ((n03 * t23 - n23 * t03) + m33 * t02);
    const V j13 = (n02 * t23 - m22 * t03) + n23 * t02;
    const V j23 = splat<V>(0.0) - ((n02 * t13 - n12 * t03) + n23 * t01);

    // The column with the largest |diagonal entry| (the first on a tie). One
    // lane branches: which column wins varies from matrix to matrix, but a
    // branch lets the processor run ahead where a chain of selects would wait.
    V q0 = j00, q1 = j01, q2 = j02, q3 = j03;
    if constexpr (std::is_same<M, bool>::value) {
        V best = abs(j00);
        int column = 0;
        if (abs(j11) > best) {
            best = abs(j11);
            column = 1;
        }
        if (abs(j22) > best) {
            best = abs(j22);
            column = 2;
        }
        if (abs(j33) > best) column = 3;
        if (column == 1) {
            q0 = j01, q1 = j11, q2 = j12, q3 = j13;
        } else if (column == 2) {
            q0 = j02, q1 = j12, q2 = j22, q3 = j23;
        } else if (column == 3) {
            q0 = j03, q1 = j13, q2 = j23, q3 = j33;
        }
    } else {
        V best = abs(j00);
        const M take1 = abs(j11) > best;
        best = select(take1, abs(j11), best);
        q0 = select(take1, j01, q0); q1 = select(take1, j11, q1); q2 = select(take1, j12, q2); q3 = select(take1, j13, q3);
        const M take2 = abs(j22) > best;
        best = select(take2, abs(j22), best);
        q0 = select(take2, j02, q0); q1 = select(take2, j12, q1); q2 = select(take2, j22, q2); q3 = select(take2, j23, q3);
        const M take3 = abs(j33) > best;
        q0 = select(take3, j03, q0); q1 = select(take3, j13, q1); q2 = select(take3, j23, q2); q3 = select(take3, j33, q3);
    }

    // One product with the adjugate: squares the share of the next
    // eigenvector that the error in x let in.
    const V w = ((j00 * q0 + j01 * q1) + (j02 * q2 + j03 * q3));
    const V u = ((j01 * q0 + j11 * q1) + (j12 * q2 + j13 * q3));
    const V v = ((j02 * q0 + j12 * q1) + (j22 * q2 + j23 * q3));
    const V z = ((j03 * q0 + j13 * q1) + (j23 * q2 + j33 * q3));
    rotation_from_quaternion(w, u, v, z, R);
    return trusted;
}

}  // namespace MAXTRACE_LANE_NAMESPACE
