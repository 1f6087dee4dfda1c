"""maxtrace.ufunc: real NumPy generalised ufuncs, with NumPy's own
broadcasting, out=, axes=, dtypes and dispatch, reading every layout (views,
Fortran order, unaligned memory) for the library's bits; and what the
package's functions add on top of them: dask arrays, outputs that must not
overlap, errors raised in the caller's thread, no abort at interpreter exit.
"""

import pydoc
import subprocess
import sys

import numpy as np
import pytest

import maxtrace
from families import family
from maxtrace import ufunc
from test_bit_identity import hexes, run, same_bits

SIGNATURES = {
    "optimal_rotation": "(3,3)->(3,3)",
    "nearest_rotation": "(3,3)->(3,3)",
    "optimal_rotation_jvp": "(3,3),(3,3)->(3,3),(3,3)",
    "optimal_rotation_vjp": "(3,3),(3,3)->(3,3)",
    "optimal_rotation_hvp": "(3,3),(3,3),(3,3)->(3,3)",
    "optimal_rotation_condition": "(3,3)->()",
    "solve": "(3,3),(),()->(3,3),()",
    "align": "(n,3),(n,3),(n)->(3,3),(3),()",
    "align_unweighted": "(n,3),(n,3)->(3,3),(3),()",
    "rmsd": "(n,3),(n,3)->()",
    "superpose": "(n,3),(n,3)->(n,3),(3,3),(3),()",
}


def test_every_routine_is_a_numpy_gufunc_with_its_signature_and_is_documented():
    assert sorted(ufunc.__all__) == sorted(SIGNATURES)
    for name, signature in SIGNATURES.items():
        routine = getattr(ufunc, name)
        assert isinstance(routine, np.ufunc) and routine.signature == signature, name
        assert signature in ufunc.__doc__ and name in ufunc.__doc__
        assert "float64" in routine.__doc__
    assert set(ufunc.optimal_rotation.types) == {"d->d", "f->f"}
    assert ufunc.solve.types == ["dii->di"]
    text = pydoc.render_doc(maxtrace, renderer=pydoc.plaintext)
    for name in maxtrace.__all__:
        assert name in text, name


def reference_answers(program, A):
    """maxtrace::solve and maxtrace::optimal_rotation of each matrix, from the C++ program."""
    answers = run(program, "solve", [f"0 50 {hexes(a.T.ravel())}" for a in A])
    R = np.array([[float.fromhex(x) for x in words[10:19]] for words in answers]).reshape(-1, 3, 3)
    return np.swapaxes(R, -1, -2)


@pytest.mark.parametrize("layout", ["c_order", "fortran", "every_other", "transposed", "unaligned"])
def test_the_ufuncs_give_the_cpp_librarys_bits_in_every_layout(layout, reference_program, rng):
    A = np.concatenate([family(name, rng, 50) for name in ("dense", "symmetric", "rank_one", "near_rotation")])
    A[3, 1, 1] = np.nan
    expected = reference_answers(reference_program, A)
    if layout == "fortran":
        X = np.asfortranarray(A)
    elif layout == "every_other":
        X = np.repeat(A, 2, axis=0)[::2]
    elif layout == "transposed":
        X = np.swapaxes(np.ascontiguousarray(np.swapaxes(A, -1, -2)), -1, -2)
    elif layout == "unaligned":
        X = np.frombuffer(b"\0" + A.tobytes(), dtype=np.float64, offset=1).reshape(A.shape)
        assert not X.flags.aligned
    else:
        X = A
    out = np.frombuffer(bytearray(A.nbytes + 1), dtype=np.float64, offset=1).reshape(A.shape)
    assert not out.flags.aligned
    for R in (ufunc.optimal_rotation(X), ufunc.optimal_rotation(X, out=out), ufunc.nearest_rotation(
            np.swapaxes(X, -1, -2))):
        assert same_bits(R, expected)


def test_broadcasting_out_and_axes_come_from_numpy(rng):
    A = family("dense", rng, 5)[:, None]  # (5, 1, 3, 3)
    D = family("dense", rng, 4)  # (4, 3, 3)
    R, dR = ufunc.optimal_rotation_jvp(A, D)
    assert R.shape == dR.shape == (5, 4, 3, 3)
    for i in range(5):
        for j in range(4):
            one = maxtrace.optimal_rotation_jvp(A[i, 0], D[j])
            assert R[i, j].tobytes() == one[0].tobytes() and dR[i, j].tobytes() == one[1].tobytes()
    # axes=: the matrices along the first two axes of a (3, 3, m) array.
    M = np.moveaxis(family("dense", rng, 7), 0, -1).copy()
    R = ufunc.optimal_rotation(M, axes=[(0, 1), (0, 1)])
    assert R.shape == (3, 3, 7)
    assert np.moveaxis(R, -1, 0).tobytes() == maxtrace.optimal_rotation(np.moveaxis(M, -1, 0)).tobytes()
    # out= that is an input, and method/maxit broadcast as arrays.
    B = family("dense", rng, 6)
    expected = maxtrace.optimal_rotation(B)
    assert ufunc.optimal_rotation(B, out=B) is B and B.tobytes() == expected.tobytes()
    C = family("symmetric", rng, 6)
    R, info = ufunc.solve(C, np.array([0, 1], dtype=np.intc)[:, None], 50)
    with pytest.raises(TypeError):  # int64 to C int is not a safe cast
        ufunc.solve(C, np.array([0, 1]), 50)
    assert R.shape == (2, 6, 3, 3) and info.shape == (2, 6) and info.dtype == np.intc
    assert np.all(info[1] == 0) and R[0].tobytes() == maxtrace.solve(C, method=0)[0].tobytes()
    X, Y = family("dense", rng, 3), family("dense", rng, 3)
    want = maxtrace.optimal_rotation_jvp(X, Y)
    got = ufunc.optimal_rotation_jvp(X, Y, out=(Y, X))  # each output an input
    assert got[0] is Y and got[1] is X and Y.tobytes() == want[0].tobytes() and X.tobytes() == want[1].tobytes()


def test_dtypes_follow_the_loops_and_numpys_casting(rng):
    A = family("dense", rng, 20)
    A32 = A.astype(np.float32)
    assert ufunc.optimal_rotation(A32).dtype == np.float32
    assert ufunc.optimal_rotation(A32).tobytes() == maxtrace.optimal_rotation(A32).tobytes()
    assert ufunc.optimal_rotation(A32, dtype=np.float64).tobytes() == maxtrace.optimal_rotation(
        A32.astype(np.float64)).tobytes()
    # The derivatives' one loop is float64: float32 and integers are cast.
    assert ufunc.optimal_rotation_vjp(A32, A32).dtype == np.float64
    ints = np.arange(18).reshape(2, 3, 3) % 5
    assert ufunc.optimal_rotation_condition(ints).tobytes() == maxtrace.optimal_rotation_condition(
        ints.astype(float)).tobytes()
    with pytest.raises(TypeError):
        ufunc.optimal_rotation(A.astype(complex))


def test_zero_length_stacks_give_empty_results():
    assert ufunc.optimal_rotation(np.zeros((0, 3, 3))).shape == (0, 3, 3)
    assert maxtrace.optimal_rotation_jvp(np.zeros((0, 3, 3)), np.zeros((0, 3, 3)))[1].shape == (0, 3, 3)
    R, t, rmsd = maxtrace.align(np.zeros((0, 5, 3)), np.zeros((0, 5, 3)))
    assert R.shape == (0, 3, 3) and t.shape == (0, 3) and rmsd.shape == (0,)
    R, info = maxtrace.solve(np.zeros((2, 0, 3, 3)))
    assert R.shape == (2, 0, 3, 3) and info.shape == (2, 0)
    with pytest.raises(ValueError, match="at least one point"):
        ufunc.align_unweighted(np.zeros((2, 0, 3)), np.zeros((2, 0, 3)))


class Duck:
    """A duck array that serves NumPy's ufuncs itself."""

    def __init__(self, value):
        self.value = value

    def __array_ufunc__(self, routine, method, *inputs, **kwargs):
        return ("served", routine.__name__, method)


def test_array_ufunc_dispatch_reaches_the_operands_own_implementation():
    assert ufunc.optimal_rotation(Duck(1)) == ("served", "optimal_rotation", "__call__")
    assert ufunc.align(Duck(1), np.zeros((4, 3)), np.ones(4)) == ("served", "align", "__call__")


def test_outputs_that_overlap_each_other_are_refused_naming_them(rng):
    A = family("dense", rng, 4)
    X = np.empty((4, 3, 3))
    with pytest.raises(ValueError, match=r"out\[0\] and out\[1\] overlap"):
        maxtrace.optimal_rotation_jvp(A, A, out=(X, X))
    both = np.empty((4, 3, 4))
    with pytest.raises(ValueError, match=r"out\[0\] and out\[1\] overlap"):
        maxtrace.optimal_rotation_jvp(A, A, out=(both[..., :3], both[..., 1:]))
    # Interleaved but apart: accepted.
    apart = np.empty((4, 2, 3, 3))
    R, dR = maxtrace.optimal_rotation_jvp(A, A, out=(apart[:, 0], apart[:, 1]))
    assert R.tobytes() == maxtrace.optimal_rotation(A).tobytes()
    P = rng.normal(size=(4, 6, 3))
    t = np.empty((4, 3))
    with pytest.raises(ValueError, match=r"out\[1\] and out\[2\] overlap"):
        maxtrace.align(P, P, out=(None, t, t[:, 0]))
    # An output that is an input still works.
    B = A.copy()
    R, dR = maxtrace.optimal_rotation_jvp(B, A, out=(B, None))
    assert R is B and B.tobytes() == maxtrace.optimal_rotation(A).tobytes()


def test_dask_arrays_through_the_functions_stay_lazy_and_give_the_same_bits(rng):
    da = pytest.importorskip("dask.array")
    A = family("dense", rng, 60).reshape(3, 20, 3, 3)
    D = family("dense", rng, 60).reshape(3, 20, 3, 3)
    dA, dD = da.from_array(A, chunks=(1, 7, 3, 3)), da.from_array(D, chunks=(1, 7, 3, 3))
    cases = [
        (maxtrace.optimal_rotation(dA), maxtrace.optimal_rotation(A)),
        (maxtrace.nearest_rotation(dA, threads=1), maxtrace.nearest_rotation(A)),
        (maxtrace.optimal_rotation_condition(dA), maxtrace.optimal_rotation_condition(A)),
        (maxtrace.optimal_rotation_vjp(dA, D), maxtrace.optimal_rotation_vjp(A, D)),
        (maxtrace.optimal_rotation_hvp(dA, D, A[0]), maxtrace.optimal_rotation_hvp(A, D, A[0])),
    ]
    cases += list(zip(maxtrace.optimal_rotation_jvp(dA, dD), maxtrace.optimal_rotation_jvp(A, D)))
    cases += list(zip(maxtrace.solve(dA, method=1), maxtrace.solve(A, method=1)))
    P, Q = rng.normal(size=(4, 10, 3)), rng.normal(size=(4, 10, 3))
    w = rng.uniform(0.5, 1, size=10)
    dP = da.from_array(P, chunks=(2, 5, 3))  # the points' axis chunked: rechunked for the core
    cases += list(zip(maxtrace.align(dP, Q, w), maxtrace.align(P, Q, w)))
    for lazy, expected in cases:
        assert isinstance(lazy, da.Array)
        got = lazy.compute(scheduler="threads")
        assert got.dtype == np.asarray(expected).dtype and got.tobytes() == np.asarray(expected).tobytes()
    # float32 keeps float32; the checks still refuse a wrong shape at once.
    assert maxtrace.optimal_rotation(dA.astype(np.float32)).dtype == np.float32
    with pytest.raises(ValueError, match="shape"):
        maxtrace.optimal_rotation(da.zeros((4, 3, 2)))
    with pytest.raises(ValueError, match="threads"):
        maxtrace.optimal_rotation(dA, threads=0)
    with pytest.raises(TypeError, match="out="):
        maxtrace.optimal_rotation_jvp(dA, D, out=(np.empty_like(A), None))


def test_the_ufuncs_run_under_dask_apply_gufunc_on_a_distributed_scheduler(rng):
    da = pytest.importorskip("dask.array")
    distributed = pytest.importorskip("distributed")
    A = family("dense", rng, 400)
    P, Q = rng.normal(size=(8, 30, 3)), rng.normal(size=(8, 30, 3))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        R = da.apply_gufunc(ufunc.optimal_rotation, ufunc.optimal_rotation.signature,
                            da.from_array(A, chunks=(100, 3, 3)), output_dtypes=np.float64)
        assert client.compute(R).result().tobytes() == maxtrace.optimal_rotation(A).tobytes()
        fit = da.apply_gufunc(ufunc.align_unweighted, "(n,d),(n,d)->(d,d),(d),()", da.from_array(P, chunks=(2, 30, 3)),
                              da.from_array(Q, chunks=(2, 30, 3)), output_dtypes=(np.float64,) * 3)
        for got, want in zip(client.compute(list(fit)), maxtrace.align(P, Q)):
            assert got.result().tobytes() == np.asarray(want).tobytes()


def test_the_ufuncs_run_under_xarray_apply_ufunc(rng):
    xr = pytest.importorskip("xarray")
    A = family("dense", rng, 12).reshape(3, 4, 3, 3)
    X = xr.DataArray(np.transpose(A, (2, 0, 3, 1)), dims=("row", "time", "column", "site"))
    R = xr.apply_ufunc(ufunc.optimal_rotation, X, input_core_dims=[["row", "column"]],
                       output_core_dims=[["row", "column"]])
    assert R.dims == ("time", "site", "row", "column") and R.values.tobytes() == maxtrace.optimal_rotation(A).tobytes()
    kappa = xr.apply_ufunc(ufunc.optimal_rotation_condition, X.chunk({"time": 1}), input_core_dims=[["row", "column"]],
                           dask="parallelized", output_dtypes=[np.float64])
    assert kappa.compute().values.tobytes() == maxtrace.optimal_rotation_condition(A).tobytes()


DAEMON_AT_EXIT = r"""
import sys, threading, time
import numpy as np
import maxtrace
routine = sys.argv[1]
A = np.broadcast_to(np.random.default_rng(1).normal(size=(3, 3)), (10**8, 3, 3))
one = np.zeros((3, 3))
out = np.lib.stride_tricks.as_strided(one, shape=(10**8, 3, 3), strides=(0, 24, 8), writeable=True)
P = np.broadcast_to(np.random.default_rng(2).normal(size=(50, 3)), (10**7, 50, 3))
calls = {
    "optimal_rotation": lambda: maxtrace.optimal_rotation(A, out=out, threads=2),
    "align": lambda: maxtrace.align(P, P, threads=2),
}
threading.Thread(target=calls[routine], daemon=True).start()
time.sleep(0.05)
"""


@pytest.mark.parametrize("routine", ["optimal_rotation", "align"])
def test_the_interpreter_exits_cleanly_with_a_daemon_thread_inside_a_call(routine):
    # Each run ends the interpreter while the daemon thread is deep in the
    # library; it must end with status 0, never abort.
    statuses = [subprocess.run([sys.executable, "-c", DAEMON_AT_EXIT, routine], capture_output=True, text=True,
                               timeout=60) for _ in range(8)]
    failed = [(s.returncode, s.stderr[-300:]) for s in statuses if s.returncode != 0]
    assert not failed, failed


WEIGHTS_CHANGING = r"""
import threading
import numpy as np
import maxtrace
rng = np.random.default_rng(3)
P = rng.normal(size=(20000, 40, 3))
w = np.ones((20000, 40))
stop = False
def flip():
    k = 0
    while not stop:
        w[k % 20000, 7] = -1.0 if (k // 20000) % 2 == 0 else 1.0
        k += 1
threading.Thread(target=flip, daemon=True).start()
outcomes = set()
for _ in range(20):
    try:
        R, t, rmsd = maxtrace.align(P, P, w, threads=3)
        outcomes.add("result" if np.isfinite(rmsd).all() else "nan without an error")
    except ValueError as error:
        outcomes.add("ValueError" if "nonnegative" in str(error) else repr(error))
stop = True
print(sorted(outcomes))
"""


def test_weights_that_change_during_align_give_an_error_in_the_caller_never_an_abort():
    done = subprocess.run([sys.executable, "-c", WEIGHTS_CHANGING], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-500:]
    outcomes = eval(done.stdout.strip())
    assert set(outcomes) <= {"result", "ValueError"} and "ValueError" in outcomes, outcomes
