"""RMSD series and superposition of a trajectory chunked along its frames,
with dask, through maxtrace's generalised ufuncs (maxtrace.ufunc).

dask.array.apply_gufunc maps maxtrace.ufunc.rmsd, of signature
(n,3),(n,3)->(), and maxtrace.ufunc.superpose, (n,3),(n,3)->(n,3),(3,3),(3),(),
over the chunks of frames: each worker measures and moves its chunk in C++,
and the results are the bits of maxtrace.rmsd and maxtrace.superpose called
on the whole trajectory here.

    python3 trajectory_dask_example.py [--scheduler ADDRESS] [--frames F] [--atoms N] [--chunk C] [--workers W]

The cluster is the one of dask_example.py (beside this file): a scheduler's
address (--scheduler, or DASK_SCHEDULER_ADDRESS), else a LocalCluster of W
worker processes. The frames (float32, as trajectory files hold them) are
made on the workers; the check brings them back to compare.
"""

import argparse
import os
import sys

import dask.array as da
import numpy as np

import maxtrace
import maxtrace.ufunc
from dask_example import connect


def run_and_check(client, frames, atoms, chunk):
    reference = np.random.default_rng(31).uniform(-2, 2, size=(atoms, 3)).astype(np.float32)
    noise = da.random.RandomState(31).normal(0, 0.3, size=(frames, atoms, 3), chunks=(chunk, atoms, 3))
    X = (noise + reference).astype(np.float32)
    rmsd = da.apply_gufunc(maxtrace.ufunc.rmsd, "(n,3),(n,3)->()", X, reference, output_dtypes=np.float64)
    moved, R, t, e = da.apply_gufunc(maxtrace.ufunc.superpose, "(n,3),(n,3)->(n,3),(3,3),(3),()", X, reference,
                                     output_dtypes=(np.float32, np.float64, np.float64, np.float64))
    count = len(client.scheduler_info()["workers"])
    r, moved, R, t, e, X = da.compute(rmsd, moved, R, t, e, X)
    print(f"{frames} frames of {atoms} atoms in {len(noise.chunks[0])} chunks on {count} workers: "
          f"rmsd from {r.min():.4f} to {r.max():.4f}")
    same_rmsd = np.array_equal(r, maxtrace.rmsd(X, reference))
    here = maxtrace.superpose(X, reference)
    same_superposition = all(np.array_equal(a, b) for a, b in zip((moved, R, t, e), here))
    print("rmsd identical to the single-machine call:", "yes" if same_rmsd else "NO")
    print("superposition identical to the single-machine call:", "yes" if same_superposition else "NO")
    return same_rmsd and same_superposition


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", default=os.environ.get("DASK_SCHEDULER_ADDRESS"),
                        help="address of a dask scheduler (default: $DASK_SCHEDULER_ADDRESS, else a LocalCluster)")
    parser.add_argument("--frames", type=int, default=10_000)
    parser.add_argument("--atoms", type=int, default=1000)
    parser.add_argument("--chunk", type=int, default=1000, help="frames per chunk")
    parser.add_argument("--workers", type=int, default=2,
                        help="local worker processes, or the workers to wait for on a scheduler")
    args = parser.parse_args(argv)
    client, cluster = connect(args.scheduler, args.workers)
    try:
        ok = run_and_check(client, args.frames, args.atoms, args.chunk)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
