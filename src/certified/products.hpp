// The products of 3x3 matrices that the stages are built from, each entry
// accumulated from 0.0 in the order of the summation index, and the
// determinant in its fixed order: the order fixes the rounding, and so the
// bits of every result. Inline, so that each stage's loops stay in one piece.
#ifndef MAXTRACE_SPECIFIED_PRODUCTS_HPP
#define MAXTRACE_SPECIFIED_PRODUCTS_HPP

#include "certified/closed_form/vec3.hpp"
#include "maxtrace/maxtrace.hpp"

namespace maxtrace {
namespace detail {

// C = X^T Y, each entry accumulated from 0.0 over k = 1, 2, 3:
// C(i,j) = sum_k X(k,i) Y(k,j).
inline Mat3 transpose_product(const Mat3& X, const Mat3& Y) {
    Mat3 C;
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) {
            double c = 0.0;
            for (int k = 1; k <= 3; ++k) c += X[at(k, i)] * Y[at(k, j)];
            C[at(i, j)] = c;
        }
    }
    return C;
}

// C = X Y, each entry accumulated from 0.0 over k = 1, 2, 3.
inline Mat3 product(const Mat3& X, const Mat3& Y) {
    Mat3 C;
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) {
            double c = 0.0;
            for (int k = 1; k <= 3; ++k) c += X[at(i, k)] * Y[at(k, j)];
            C[at(i, j)] = c;
        }
    }
    return C;
}

/// det Y = Y11 Y22 Y33 + Y21 Y32 Y13 + Y12 Y23 Y31 - Y13 Y22 Y31 - Y12 Y21 Y33
/// - Y23 Y32 Y11, every product and the sum evaluated left to right.
inline double determinant(const Mat3& Y) {
    return Y[at(1, 1)] * Y[at(2, 2)] * Y[at(3, 3)] + Y[at(2, 1)] * Y[at(3, 2)] * Y[at(1, 3)] +
           Y[at(1, 2)] * Y[at(2, 3)] * Y[at(3, 1)] - Y[at(1, 3)] * Y[at(2, 2)] * Y[at(3, 1)] -
           Y[at(1, 2)] * Y[at(2, 1)] * Y[at(3, 3)] - Y[at(2, 3)] * Y[at(3, 2)] * Y[at(1, 1)];
}

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SPECIFIED_PRODUCTS_HPP
