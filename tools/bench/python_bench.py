#!/usr/bin/env python3
"""The Python package against what bounds it, in one run: each function on
one matrix against numpy.linalg.det on one 3x3 (a NumPy gufunc, the cost of
any NumPy call of that kind), align of 100 points likewise, and a stack (C
order, Fortran order, float32) against the library's own batch on the same
number of matrices already in its layout (the C interface of the shared
library of a CMake build, called through ctypes with no conversion at all).

Every case is timed once per repetition, the cases interleaved, and each
figure is the median over the repetitions of the ratio measured within one
repetition, so that a machine busy for a moment weighs on both sides alike.

    python3 tools/bench/python_bench.py [--library build/libmaxtrace.so] [--repetitions R]
        [--matrices N] [--threads T]

Run it with the interpreter the package is installed for (scripts/test-python
leaves one in build/python-venv). Prints a markdown table.
"""

import argparse
import statistics
import time

import numpy as np

import ctypes

import maxtrace


def per_call(function, calls):
    """Seconds per call over a loop of `calls` calls."""
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) / calls


def library(path):
    """The C interface's batches of the shared library at path."""
    lib = ctypes.CDLL(path)
    pointer, size = ctypes.c_void_p, ctypes.c_size_t
    for name in ("maxtrace_optimal_rotation_batch", "maxtrace_optimal_rotation_batch_f32"):
        getattr(lib, name).argtypes = [pointer, pointer, size, ctypes.c_uint]
        getattr(lib, name).restype = ctypes.c_int
    return lib


def cases(matrices, count, lib):
    threads = count or None  # the package's default is None, the library's 0
    rng = np.random.default_rng(2024)
    one = rng.normal(size=(3, 3))
    other = rng.normal(size=(3, 3))
    P, Q = rng.normal(size=(100, 3)), rng.normal(size=(100, 3))
    stack = rng.normal(size=(matrices, 3, 3))
    stack32 = stack.astype(np.float32)
    # The library's layout: each matrix column by column, C-contiguous (m, 9).
    columns = np.ascontiguousarray(np.swapaxes(stack, -1, -2)).reshape(-1, 9)
    columns32 = columns.astype(np.float32)
    out, out32 = np.empty_like(stack), np.empty_like(stack32)
    library_out, library_out32 = np.empty_like(columns), np.empty_like(columns32)
    fortran, fortran_out = np.asfortranarray(stack), np.asfortranarray(np.empty_like(stack))
    batch = lambda a, r: lib.maxtrace_optimal_rotation_batch(a.ctypes.data, r.ctypes.data, matrices, count)  # noqa
    batch32 = lambda a, r: lib.maxtrace_optimal_rotation_batch_f32(a.ctypes.data, r.ctypes.data, matrices, count)  # noqa
    calls = 2000
    single = {
        "optimal_rotation": lambda: maxtrace.optimal_rotation(one),
        "nearest_rotation": lambda: maxtrace.nearest_rotation(one),
        "solve": lambda: maxtrace.solve(one),
        "optimal_rotation_jvp": lambda: maxtrace.optimal_rotation_jvp(one, other),
        "optimal_rotation_vjp": lambda: maxtrace.optimal_rotation_vjp(one, other),
        "optimal_rotation_condition": lambda: maxtrace.optimal_rotation_condition(one),
        "align (n = 100)": lambda: maxtrace.align(P, Q),
        "numpy.linalg.det": lambda: np.linalg.det(one),
    }
    timed = {f"single: {name}": (lambda f=f: per_call(f, calls)) for name, f in single.items()}
    timed.update({
        "stack: optimal_rotation(A, out=R)": lambda: per_call(
            lambda: maxtrace.optimal_rotation(stack, out=out, threads=threads), 1) / matrices,
        "stack: optimal_rotation(Fortran-order A, out=Fortran-order R)": lambda: per_call(
            lambda: maxtrace.optimal_rotation(fortran, out=fortran_out, threads=threads), 1) / matrices,
        "stack: library batch": lambda: per_call(lambda: batch(columns, library_out), 1) / matrices,
        "float32 stack: optimal_rotation(A, out=R)": lambda: per_call(
            lambda: maxtrace.optimal_rotation(stack32, out=out32, threads=threads), 1) / matrices,
        "float32 stack: library batch": lambda: per_call(lambda: batch32(columns32, library_out32), 1) / matrices,
    })
    return timed


RATIOS = [(f"single {name} / numpy.linalg.det", f"single: {name}", "single: numpy.linalg.det", goal)
          for name, goal in [("optimal_rotation", None), ("nearest_rotation", 1.5), ("solve", 1.5),
                             ("optimal_rotation_jvp", 1.5), ("optimal_rotation_vjp", 1.5),
                             ("optimal_rotation_condition", 1.5), ("align (n = 100)", 2)]] + [
    ("C-order stack, out=, / library batch", "stack: optimal_rotation(A, out=R)", "stack: library batch", 1.1),
    ("Fortran-order stack, out=, / library batch", "stack: optimal_rotation(Fortran-order A, out=Fortran-order R)",
     "stack: library batch", 1.1),
    ("float32 stack, out=, / float32 library batch", "float32 stack: optimal_rotation(A, out=R)",
     "float32 stack: library batch", 1.1),
]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=15)
    parser.add_argument("--library", default="build/libmaxtrace.so", help="the CMake build's shared library")
    parser.add_argument("--matrices", type=int, default=100_000)
    parser.add_argument("--threads", type=int, default=1,
                        help="threads for the stacks (default 1; 0: the default count, as threads=None)")
    args = parser.parse_args(argv)

    timed = cases(args.matrices, args.threads, library(args.library))
    for case in timed.values():  # warm-up: pages touched, code and caches loaded
        case()
    samples = {name: [] for name in timed}
    for _ in range(args.repetitions):
        for name, case in timed.items():
            samples[name].append(case())

    print(f"maxtrace {maxtrace.__version__}, {args.matrices} matrices a stack, {args.threads} thread(s), "
          f"medians of {args.repetitions} interleaved repetitions\n")
    print("| case | median time |")
    print("|---|---|")
    for name, values in samples.items():
        print(f"| {name} | {statistics.median(values) * 1e9:.1f} ns |")
    print("\n| ratio (same run) | median | goal |")
    print("|---|---|---|")
    for label, top, bottom, goal in RATIOS:
        ratio = statistics.median(a / b for a, b in zip(samples[top], samples[bottom]))
        print(f"| {label} | {ratio:.2f} | {'at most ' + str(goal) if goal else ''} |")


if __name__ == "__main__":
    main()
