// Solves a few matrices with maxtrace and prints R, info and checks of R:
// its distance from orthogonality, its determinant and trace(R A).
#include <cmath>
#include <cstdio>

#include "maxtrace/maxtrace.hpp"

namespace {

using maxtrace::Mat3;

Mat3 by_rows(double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32,
             double a33) {
    return {a11, a21, a31, a12, a22, a32, a13, a23, a33};
}

double entry(const Mat3& M, int i, int j) { return M[(i - 1) + 3 * (j - 1)]; }

void report(const char* name, Mat3 A, int method) {
    Mat3 R;
    int info;
    maxtrace::maxtrace(A, R, method, 50, info);

    double orthogonality = 0.0;  // max |R^T R - I|
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            double g = 0.0;
            for (int k = 1; k <= 3; ++k) g += entry(R, k, i) * entry(R, k, j);
            orthogonality = std::fmax(orthogonality, std::fabs(g - (i == j ? 1.0 : 0.0)));
        }
    const double det = entry(R, 1, 1) * (entry(R, 2, 2) * entry(R, 3, 3) - entry(R, 2, 3) * entry(R, 3, 2)) -
                       entry(R, 1, 2) * (entry(R, 2, 1) * entry(R, 3, 3) - entry(R, 2, 3) * entry(R, 3, 1)) +
                       entry(R, 1, 3) * (entry(R, 2, 1) * entry(R, 3, 2) - entry(R, 2, 2) * entry(R, 3, 1));
    double trace = 0.0;  // trace(R A) = sum_ij R(i,j) A(j,i)
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) trace += entry(R, i, j) * entry(A, j, i);

    std::printf("%s (method %d): info = %d\n", name, method, info);
    for (int i = 1; i <= 3; ++i)
        std::printf("  R = [% .12f % .12f % .12f]\n", entry(R, i, 1), entry(R, i, 2), entry(R, i, 3));
    std::printf("  max|R'R - I| = %.2e, det R = %.15f, trace(R A) = %.12f\n\n", orthogonality, det, trace);
}

}  // namespace

int main() {
    // A turn by 30 degrees about z with a little noise: R is close to A^T.
    report("near-rotation", by_rows(0.866, 0.5, 0.001, -0.5, 0.866, 0.0, 0.002, 0.0, 1.0), 0);
    // det A < 0: the best rotation gives trace s1 + s2 - s3.
    report("reflection", by_rows(1, 2, 0, 0, 1, 0, 0, 0, -1), 1);
    // Rank one: the rotation is fixed up to the two null directions.
    report("rank-deficient", by_rows(0, 1, 0, 0, 0, 0, 0, 0, 0), 0);
    return 0;
}
