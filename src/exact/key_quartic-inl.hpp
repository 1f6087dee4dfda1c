// The characteristic quartic of the key matrix N of B, from the invariants of
// B alone: compiled once per lane type (no include guard), inside the lane's
// namespace MAXTRACE_LANE_NAMESPACE, like exact/quaternion_steps-inl.hpp, which
// uses it for the largest root, and certified/trace_bound.cpp, which uses it (in the
// scalar lane) to bound that root. One definition, so the two read the same
// bits.
//
// For B = U S V^T, s = sign(det B), the eigenvalues of N are
// d1 + d2 + s d3, d1 - d2 - s d3, -d1 + d2 - s d3, -d1 - d2 + s d3 (see
// exact/quaternion_steps-inl.hpp), the roots of
//     p(x) = x^4 - 2 F^2 x^2 - 8 det(B) x + F^4 - 4 G^2,
// F = |B|_F, G = |cof B|_F.
//
// The includer provides V + - * and splat<V>(double) in that namespace.

namespace MAXTRACE_LANE_NAMESPACE {

/// F^2, G^2, det B and p(x) = x^4 + a2 x^2 + a1 x + a0 of the key matrix.
template <class V>
struct KeyQuartic {
    V F2;   ///< |B|_F^2
    V G2;   ///< |cof B|_F^2
    V det;  ///< det B, expanded along the first column
    V a2;   ///< -2 F^2
    V a1;   ///< -8 det B
    V a0;   ///< F^4 - 4 G^2
};

/// The invariants of B (column-major), each sum in the order written: the
/// squares in pairs, the cofactors as 2x2 determinants.
template <class V>
inline KeyQuartic<V> key_quartic(const V* B) {
    const V b00 = B[0], b10 = B[1], b20 = B[2];
    const V b01 = B[3], b11 = B[4], b21 = B[5];
    const V b02 = B[6], b12 = B[7], b22 = B[8];
    KeyQuartic<V> q;
    q.F2 = ((b00 * b00 + b10 * b10) + (b20 * b20 + b01 * b01)) + ((b11 * b11 + b21 * b21) + (b02 * b02 + b12 * b12)) +
           b22 * b22;
    const V c00 = b11 * b22 - b21 * b12, c10 = b21 * b02 - b01 * b22, c20 = b01 * b12 - b11 * b02;
    const V c01 = b20 * b12 - b10 * b22, c11 = b00 * b22 - b20 * b02, c21 = b10 * b02 - b00 * b12;
    const V c02 = b10 * b21 - b20 * b11, c12 = b20 * b01 - b00 * b21, c22 = b00 * b11 - b10 * b01;
    q.G2 = ((c00 * c00 + c10 * c10) + (c20 * c20 + c01 * c01)) + ((c11 * c11 + c21 * c21) + (c02 * c02 + c12 * c12)) +
           c22 * c22;
    q.det = (b00 * c00 + b10 * c10) + b20 * c20;
    q.a2 = splat<V>(-2.0) * q.F2;
    q.a1 = splat<V>(-8.0) * q.det;
    q.a0 = q.F2 * q.F2 - splat<V>(4.0) * q.G2;
    return q;
}

}  // namespace MAXTRACE_LANE_NAMESPACE
