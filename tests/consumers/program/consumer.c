/* A C user's first program: the C interface on the transpose of the
 * quarter-turn G about the third axis, whose maximiser is G itself. */
#include <maxtrace/maxtrace.h>

#include <math.h>
#include <stdio.h>

int main(void) {
    const double G[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1}; /* column-major */
    const double A[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}; /* G^T */
    double R[9];
    int info = -1, failures = 0, i, k;
    int rc = maxtrace_solve(A, R, 1, 50, &info);

    printf("R =\n");
    for (i = 0; i < 3; ++i) printf("  % .17g % .17g % .17g\n", R[i], R[i + 3], R[i + 6]);
    printf("return code = %d, info = %d\n", rc, info);

    if (rc != MAXTRACE_OK || info != 0) ++failures;
    for (k = 0; k < 9; ++k)
        if (!(fabs(R[k] - G[k]) <= 1e-14)) ++failures;

    if (failures == 0)
        printf("consumer (C): ok\n");
    else
        printf("consumer (C): %d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
