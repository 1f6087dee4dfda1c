// Cyclic Jacobi on the symmetric 4x4 key matrix N of B (see
// exact/quaternion_steps-inl.hpp for N and its eigenvalues). Each rotation in the
// plane (p, q) zeroes N(p, q) exactly in exact arithmetic; the sweeps
// converge quadratically, and the method is backward stable whatever the
// eigenvalue gaps, which is what the near double eigenvalues sent here need.
#include "common/arithmetic_guard.hpp"

#include "exact/jacobi_finisher.hpp"

#include <cmath>

#include "exact/jacobi_rotation.hpp"

namespace maxtrace {
namespace detail {
namespace {

/// An off-diagonal entry below this is left as it is. N's entries are at
/// most 12 in size, so leaving it costs a backward error far below eps |N|.
constexpr double kNegligible = 0x1p-60;

/// More sweeps than convergence ever takes (quadratic after the first few).
constexpr int kMaxSweeps = 20;

/// One rotation J in the plane (p, q): N := J^T N J, V := V J.
void rotate(double (&N)[4][4], double (&V)[4][4], int p, int q) {
    const JacobiRotation J = rotate_pivot_block(N, p, q);
    const double c = J.c, s = J.s;
    for (int r = 0; r < 4; ++r) {
        if (r != p && r != q) {
            const double nrp = N[r][p], nrq = N[r][q];
            N[r][p] = c * nrp - s * nrq;
            N[p][r] = N[r][p];
            N[r][q] = s * nrp + c * nrq;
            N[q][r] = N[r][q];
        }
        const double vrp = V[r][p], vrq = V[r][q];
        V[r][p] = c * vrp - s * vrq;
        V[r][q] = s * vrp + c * vrq;
    }
}

}  // namespace

void jacobi_quaternion(const double* B, double* quaternion) noexcept {
    const double b00 = B[0], b10 = B[1], b20 = B[2];
    const double b01 = B[3], b11 = B[4], b21 = B[5];
    const double b02 = B[6], b12 = B[7], b22 = B[8];
    // The same key matrix, entry for entry, as the quaternion route's.
    double N[4][4] = {
        {(b00 + b11) + b22, b12 - b21, b20 - b02, b01 - b10},
        {b12 - b21, (b00 - b11) - b22, b01 + b10, b02 + b20},
        {b20 - b02, b01 + b10, (b11 - b00) - b22, b12 + b21},
        {b01 - b10, b02 + b20, b12 + b21, (b22 - b00) - b11},
    };
    double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < 3; ++p) {
            for (int q = p + 1; q < 4; ++q) {
                if (std::fabs(N[p][q]) > kNegligible) {
                    rotate(N, V, p, q);
                    rotated = true;
                }
            }
        }
        if (!rotated) break;
    }
    // The eigenvector of the largest eigenvalue (the first on a tie): any
    // vector of its eigenspace gives a maximiser.
    int k = 0;
    for (int j = 1; j < 4; ++j) {
        if (N[j][j] > N[k][k]) k = j;
    }
    for (int i = 0; i < 4; ++i) quaternion[i] = V[i][k];
}

}  // namespace detail
}  // namespace maxtrace
