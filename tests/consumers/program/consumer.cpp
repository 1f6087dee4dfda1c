// A user's first program: solves one problem with the C++ interface and a
// small batch, prints the rotation, and checks it.
//
// A is the transpose of the quarter-turn G about the third axis, so the
// rotation maximising trace(R*A) is G itself: trace(G*G^T) = 3, the largest
// trace any rotation can reach. Entries are exact, and the singular-value path
// (method 1) reproduces G to rounding.
#include <maxtrace/batch.hpp>
#include <maxtrace/maxtrace.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
    const maxtrace::Mat3 G{0, 1, 0, -1, 0, 0, 0, 0, 1};  // column-major
    maxtrace::Mat3 A{0, -1, 0, 1, 0, 0, 0, 0, 1};        // G^T
    maxtrace::Mat3 R;
    int info = -1;
    maxtrace::maxtrace(A, R, 1, 50, info);

    std::printf("R =\n");
    for (int i = 0; i < 3; ++i) std::printf("  % .17g % .17g % .17g\n", R[i], R[i + 3], R[i + 6]);
    std::printf("info = %d\n", info);

    int failures = 0;
    for (int k = 0; k < 9; ++k) {
        if (!(std::fabs(R[k] - G[k]) <= 1e-14)) ++failures;
    }
    if (info != 0) ++failures;

    // The batch gives the same, bit for bit.
    std::vector<double> As(A.begin(), A.end());
    As.insert(As.end(), A.begin(), A.end());
    std::vector<double> Rs(18);
    std::vector<int> infos(2, -1);
    maxtrace::maxtrace_batch(As.data(), Rs.data(), infos.data(), 2, 1, 50);
    for (int k = 0; k < 18; ++k) {
        if (Rs[k] != R[k % 9]) ++failures;
    }
    if (infos[0] != 0 || infos[1] != 0) ++failures;

    if (failures == 0) {
        std::printf("consumer (C++): ok\n");
    } else {
        std::printf("consumer (C++): %d checks failed\n", failures);
    }
    return failures == 0 ? 0 : 1;
}
