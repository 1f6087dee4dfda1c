#!/usr/bin/env python3
"""maxtrace's trajectory routines beside Debian's mdtraj (python3-mdtraj) and
MDAnalysis (python3-mdanalysis), in one run, on float32 trajectories as MD
files store them:

  - the RMSD of every frame to frame 0: maxtrace.rmsd (not precentred)
    against md.rmsd(precentered=True) on trajectories centred beforehand, at
    1000 x 1000, 1000 x 10,000 and 10,000 x 100 (frames x atoms), on 1 and 2
    threads (mdtraj's OpenMP loop with OMP_NUM_THREADS=2); MDAnalysis's
    rms.rmsd loop at 1000 x 1000 besides;
  - the all-pairs RMSD matrix at 1000 x 1000 (F x N) against a loop of
    md.rmsd over the reference frames;
  - superposition in place against Trajectory.superpose.

Every case is timed once per repetition, the cases interleaved, and each
ratio is the median over the repetitions of the ratio within one repetition
(ours / theirs: below 1 is faster). Accuracy is the largest relative error
against a direct Kabsch in float64 with the sums in long double, over a
sample of frames, and the value each gives for a frame identical to the
reference.

    python3 tools/bench/trajectory_bench.py [--repetitions R] [--quick]

Run it with the interpreter the package is installed for (scripts/test-python
leaves one in build/python-venv). Prints a markdown table.
"""

import argparse
import os

os.environ.setdefault("OMP_NUM_THREADS", "2")  # before mdtraj loads its OpenMP runtime

import statistics  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402

import maxtrace  # noqa: E402

warnings.filterwarnings("ignore")
import mdtraj as md  # noqa: E402

try:
    from MDAnalysis.analysis import rms as mda_rms  # noqa: E402
except ImportError:  # pragma: no cover
    mda_rms = None


def exact_fit(P, Q):
    """Kabsch with the centroids and H in long double, R by float64 SVD, and
    the residuals in long double: R, t (long double) and the rmsd."""
    P = P.astype(np.longdouble)
    Q = Q.astype(np.longdouble)
    p_bar, q_bar = P.mean(axis=0), Q.mean(axis=0)
    Pc, Qc = P - p_bar, Q - q_bar
    H = (Pc.T @ Qc).astype(np.float64)
    U, _, Vt = np.linalg.svd(H)
    d = np.sign(np.linalg.det(Vt.T @ U.T))
    R = (Vt.T @ np.diag([1.0, 1.0, d]) @ U.T).astype(np.longdouble)
    return R, q_bar - R @ p_bar, float(np.sqrt(np.mean(np.sum((Pc @ R.T - Qc) ** 2, axis=1))))


def exact_rmsd(P, Q):
    return exact_fit(P, Q)[2]


def trajectory(rng, F, N, box=4.0, noise=0.3, offset=3.0):
    """Frames: random rotations and shifts of a reference cloud plus noise,
    as float32 (nm), away from the origin as a simulation box puts them."""
    ref = rng.uniform(-box / 2, box / 2, size=(N, 3))
    q = rng.normal(size=(F, 4))
    q /= np.linalg.norm(q, axis=1, keepdims=True)
    a, b, c, d = q.T
    R = np.stack([
        np.stack([a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)], -1),
        np.stack([2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)], -1),
        np.stack([2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d], -1),
    ], -2)
    X = ref @ R.transpose(0, 2, 1) + offset + rng.uniform(-1, 1, size=(F, 1, 3)) + noise * rng.normal(size=(F, N, 3))
    X[0] = ref + offset
    return X.astype(np.float32)


def topology(N):
    top = md.Topology()
    residue = top.add_residue("ALA", top.add_chain())
    for _ in range(N):
        top.add_atom("CA", md.element.carbon, residue)
    return top


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def interleaved(cases, repetitions):
    """cases: name -> (ours, theirs). Each repetition times every case once,
    ours and theirs in turn (alternating which goes first)."""
    times = {name: ([], []) for name in cases}
    for r in range(repetitions):
        for name, (ours, theirs) in cases.items():
            if r % 2:
                t = timed(theirs)
                o = timed(ours)
            else:
                o = timed(ours)
                t = timed(theirs)
            times[name][0].append(o)
            times[name][1].append(t)
    result = {}
    for name, (o, t) in times.items():
        result[name] = (statistics.median(a / b for a, b in zip(o, t)), statistics.median(o), statistics.median(t))
    return result


def relative_errors(values, X, ref_frame, sample):
    errors = []
    for f in sample:
        exact = exact_rmsd(X[f], ref_frame)
        if exact > 0:
            errors.append(abs(values[f] - exact) / exact)
    return max(errors)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repetitions", type=int, default=15)
    parser.add_argument("--quick", action="store_true", help="smaller trajectories, for a smoke test")
    args = parser.parse_args()
    rng = np.random.default_rng(31)
    scale = 10 if args.quick else 1
    shapes = [(1000 // scale, 1000), (1000 // scale, 10000), (10000 // scale, 100)]

    cases, accuracy = {}, []
    for F, N in shapes:
        X = trajectory(rng, F, N)
        top = topology(N)
        t = md.Trajectory(X.copy(), top)
        t.center_coordinates()  # mdtraj's precentred call needs this done beforehand
        for threads in (1, 2):
            cases[f"RMSD series, {F} x {N}, {threads} thread{'s' if threads > 1 else ''}"] = (
                lambda X=X, threads=threads: maxtrace.rmsd(X, X[0], threads=threads),
                lambda t=t, threads=threads: md.rmsd(t, t, 0, precentered=True, parallel=threads > 1),
            )
        ours = maxtrace.rmsd(X, X[0])
        theirs = md.rmsd(t, t, 0, precentered=True)
        sample = range(1, min(F, 200))
        accuracy.append((f"RMSD series, {F} x {N}", relative_errors(theirs, X, X[0], sample),
                         relative_errors(ours, X, X[0], sample), theirs[0], ours[0]))

    F, N = (1000 // scale, 1000)
    X = trajectory(rng, F, N)
    t = md.Trajectory(X.copy(), topology(N))
    t.center_coordinates()

    def mdtraj_matrix(t=t, F=F):
        D = np.empty((F, F))
        for i in range(F):
            D[i] = md.rmsd(t, t, i, precentered=True, parallel=True)
        return D

    cases[f"RMSD matrix, {F} x {N}, 2 threads"] = (lambda: maxtrace.rmsd_matrix(X, threads=2), mdtraj_matrix)
    D_ours = maxtrace.rmsd_matrix(X, threads=2)
    D_theirs = mdtraj_matrix()
    pairs = [(i, j) for i in range(0, F, max(1, F // 20)) for j in range(1, F, max(1, F // 10)) if i != j]
    err_theirs = max(abs(D_theirs[i, j] - exact_rmsd(X[j], X[i])) / exact_rmsd(X[j], X[i]) for i, j in pairs)
    err_ours = max(abs(D_ours[i, j] - exact_rmsd(X[j], X[i])) / exact_rmsd(X[j], X[i]) for i, j in pairs)
    accuracy.append((f"RMSD matrix, {F} x {N} (asymmetry: mdtraj {np.max(np.abs(D_theirs - D_theirs.T)):.1e}, "
                     f"ours {np.max(np.abs(D_ours - D_ours.T)):.0e})", err_theirs, err_ours,
                     D_theirs[0, 0], D_ours[0, 0]))

    Xs = trajectory(rng, F, N)
    ts = md.Trajectory(Xs.copy(), topology(N))
    ref_t = md.Trajectory(Xs[:1].copy(), topology(N))
    Ys = Xs.copy()
    cases[f"superpose in place, {F} x {N}, 2 threads"] = (
        lambda: maxtrace.superpose(Ys, Xs[0], inplace=True, threads=2),
        lambda: ts.superpose(ref_t, 0, parallel=True),
    )

    if mda_rms is not None:
        cases[f"RMSD series, {F} x {N}, 1 thread, against MDAnalysis rms.rmsd"] = (
            lambda: maxtrace.rmsd(X, X[0], threads=1),
            lambda: [mda_rms.rmsd(X[f], X[0], center=True, superposition=True) for f in range(F)],
        )

    results = interleaved(cases, args.repetitions)
    print("| workload | ours (ms) | theirs (ms) | ours / theirs |")
    print("|---|---:|---:|---:|")
    for name, (ratio, o, t) in results.items():
        print(f"| {name} | {1e3 * o:.3g} | {1e3 * t:.3g} | {ratio:.2f} |")

    # Superposition far from the origin: 1e5 atoms in a 10 nm box at 500 nm.
    Nbig = 100_000 // scale
    ref_big = 500.0 + rng.uniform(-5, 5, size=(Nbig, 3))
    Xb = trajectory(rng, 1, Nbig, box=10.0, noise=0.1, offset=500.0)
    Xb[0] = ref_big + 0.1 * rng.normal(size=(Nbig, 3))
    tb = md.Trajectory(Xb.copy(), topology(Nbig))
    tb.superpose(md.Trajectory(ref_big[None].astype(np.float32), topology(Nbig)), 0)
    moved = maxtrace.superpose(Xb, ref_big)[0]
    R_exact, t_exact, _ = exact_fit(Xb[0], ref_big)
    exact = Xb[0].astype(np.longdouble) @ R_exact.T + t_exact
    print()
    print("| accuracy | mdtraj | maxtrace |")
    print("|---|---:|---:|")
    for name, e_theirs, e_ours, zero_theirs, zero_ours in accuracy:
        print(f"| {name}: largest relative error | {e_theirs:.1e} | {e_ours:.1e} |")
        print(f"| {name}: a frame identical to the reference (nm) | {zero_theirs:.1e} | {zero_ours:.1e} |")
    print(f"| superposition of {Nbig} atoms in a 10 nm box at 500 nm: largest distance from the exact "
          f"superposition (nm) | {float(np.max(np.abs(tb.xyz[0] - exact))):.1e} | "
          f"{float(np.max(np.abs(moved[0] - exact))):.1e} |")


if __name__ == "__main__":
    main()
