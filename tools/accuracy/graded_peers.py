"""The worst max|R - R*| per graded family for the exact route and the C++
peers of the benchmarks (LAPACK's dgesvd and Eigen's JacobiSVD Kabsch, both
with the determinant fix, and QCP), against the many-digit reference of
tests/bindings/python/test_graded.py, on that test's families.

    python3 tools/accuracy/graded_peers.py SOLVE_FILTER [MATRICES_PER_CELL] [SEED]

SOLVE_FILTER is bench/maxtrace_solve_filter of a benchmark build
(cmake --preset bench); the routines run there, in C++, on the exact bits of
each matrix. Prints one Markdown table; a matrix of rank one or zero, whose
maximiser is not unique (the sparse family draws a few: every 2x2 minor
exactly zero, in rational arithmetic), is left out and counted in the last
column.
"""

import itertools
import subprocess
from fractions import Fraction
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "bindings" / "python"))
from test_graded import GRADED, reference  # noqa: E402

ROUTINES = ["optimal_rotation", "lapack_dgesvd", "eigen_jacobi_svd", "qcp"]
CELLS = [(name, d) for name in ("row_graded", "column_graded", "two_sided_graded") for d in (1, 5, 20, 75)] + [
    ("sparse_graded", 10), ("sparse_graded", 40), ("weighted_pairs", 10), ("weighted_pairs", 20),
    ("thin_cloud", 4), ("thin_cloud", 8)]


def rank_below_two(A):
    F = [[Fraction(float(a)) for a in row] for row in A]
    return all(F[i][k] * F[j][l] == F[i][l] * F[j][k]
               for i, j in itertools.combinations(range(3), 2) for k, l in itertools.combinations(range(3), 2))


def solve(program, matrices):
    """Each routine's R for each matrix, through the C++ filter (column-major hexadecimal floats both ways)."""
    text = "".join(" ".join(float(a).hex() for a in A.flatten(order="F")) + "\n" for A in matrices)
    out = subprocess.run([program, *ROUTINES], input=text, capture_output=True, text=True, check=True).stdout.split()
    R = np.array([float.fromhex(x) for x in out]).reshape(len(matrices), len(ROUTINES), 3, 3)
    return R.transpose(0, 1, 3, 2)  # column-major rows back to matrices


def main():
    program = sys.argv[1]
    per_cell = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    rng = np.random.default_rng(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    print("| family | d | " + " | ".join(ROUTINES) + " | left out |")
    print("|---|---:|" + "---:|" * len(ROUTINES) + "---:|")
    for name, d in CELLS:
        matrices = [GRADED[name](rng, d) for _ in range(per_cell)]
        R = solve(program, matrices)
        worst = np.zeros(len(ROUTINES))
        left_out = 0
        for k, A in enumerate(matrices):
            if rank_below_two(A):
                left_out += 1
                continue
            Rs = reference(A)
            worst = np.maximum(worst, [np.abs(R[k, j] - Rs).max() for j in range(len(ROUTINES))])
        print(f"| {name} | {d} | " + " | ".join(f"{e:.3g}" for e in worst) + f" | {left_out} |", flush=True)


if __name__ == "__main__":
    main()
