"""maxtrace.rmsd, rmsd_matrix and superpose against a direct SVD Kabsch in
float64 and against maxtrace.align (the bits of superposition); then dtypes,
layouts, selections, threads, edge cases and every error."""

import numpy as np
import pytest

import maxtrace
from families import random_rotations


def kabsch_rmsd(P, Q, w=None):
    """Direct SVD Kabsch in float64: the least rmsd of P fitted onto Q."""
    w = np.ones(len(P)) if w is None else np.asarray(w, dtype=float)
    P = P.astype(np.float64)
    Q = Q.astype(np.float64)
    Pc = P - w @ P / w.sum()
    Qc = Q - w @ Q / w.sum()
    U, _, Vt = np.linalg.svd(Pc.T @ (w[:, None] * Qc))
    d = np.sign(np.linalg.det(Vt.T @ U.T))
    R = Vt.T @ np.diag([1.0, 1.0, d]) @ U.T
    return np.sqrt(w @ np.sum((Pc @ R.T - Qc) ** 2, axis=1) / w.sum())


def trajectory(rng, F, N, noise=0.3, offset=0.0, dtype=np.float64):
    reference = rng.uniform(-2, 2, size=(N, 3)) + offset
    R = random_rotations(rng, F)
    X = (reference - offset) @ R.transpose(0, 2, 1) + rng.uniform(-1, 1, size=(F, 1, 3)) + offset
    X = X + noise * rng.normal(size=X.shape)
    return X.astype(dtype), reference


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("noise", [0.3, 1e-4])
@pytest.mark.parametrize("weighted", [False, True])
def test_rmsd_series_and_matrix_agree_with_kabsch(rng, dtype, noise, weighted):
    X, ref = trajectory(rng, 12, 150, noise, offset=5.0, dtype=dtype)
    w = rng.uniform(1, 16, size=150) if weighted else None
    r = maxtrace.rmsd(X, ref, w)
    assert r.shape == (12,) and r.dtype == np.float64
    expected = np.array([kabsch_rmsd(x, ref, w) for x in X])
    np.testing.assert_allclose(r, expected, rtol=1e-9, atol=1e-12)
    D = maxtrace.rmsd_matrix(X, weights=w)
    assert D.shape == (12, 12)
    assert np.array_equal(D, D.T) and np.all(np.diag(D) == 0)
    for f in range(3):
        for g in range(12):
            if f != g:
                assert D[f, g] == pytest.approx(kabsch_rmsd(X[f], X[g], w), rel=1e-9, abs=1e-12)
    D2 = maxtrace.rmsd_matrix(X[:4], X[4:], weights=w)
    assert D2.shape == (4, 8)
    np.testing.assert_allclose(D2, D[:4, 4:], rtol=1e-12, atol=1e-14)


def test_float32_frames_are_measured_as_their_exact_float64_values(rng):
    X, ref = trajectory(rng, 20, 77, dtype=np.float32)
    assert np.array_equal(maxtrace.rmsd(X, ref), maxtrace.rmsd(X.astype(np.float64), ref))
    assert np.array_equal(maxtrace.rmsd_matrix(X), maxtrace.rmsd_matrix(X.astype(np.float64)))


def test_a_frame_identical_to_the_reference_is_at_zero(rng):
    _, ref = trajectory(rng, 1, 60, offset=1e3)
    w = rng.uniform(1, 2, size=60)
    X = np.stack([ref, ref])
    assert np.all(maxtrace.rmsd(X, ref) == 0)
    assert np.all(maxtrace.rmsd(X, ref, w) == 0)
    assert np.all(maxtrace.rmsd_matrix(X) == 0)


def test_layouts_selections_and_threads_give_the_same_bits(rng):
    X, ref = trajectory(rng, 30, 400)
    base = maxtrace.rmsd(X, ref)
    # Strided views: every other frame reversed, coordinates a plane apart.
    planes = np.ascontiguousarray(X.transpose(0, 2, 1)).transpose(0, 2, 1)
    assert np.array_equal(maxtrace.rmsd(planes, ref), base)
    assert np.array_equal(maxtrace.rmsd(X[::-2], ref), base[::-2])
    # Selections, as indices and as a mask, against the copied atoms.
    idx = np.arange(3, 400, 7)
    mask = np.zeros(400, dtype=bool)
    mask[idx] = True
    sub = maxtrace.rmsd(np.ascontiguousarray(X[:, idx]), ref[idx])
    assert np.array_equal(maxtrace.rmsd(X, ref, atom_indices=idx), sub)
    assert np.array_equal(maxtrace.rmsd(X, ref, atom_indices=mask), sub)
    assert np.array_equal(maxtrace.rmsd_matrix(X, atom_indices=idx), maxtrace.rmsd_matrix(X[:, idx]))
    for threads in (1, 2, 5):
        assert np.array_equal(maxtrace.rmsd(X, ref, threads=threads), base)
        assert np.array_equal(maxtrace.rmsd_matrix(X, threads=threads), maxtrace.rmsd_matrix(X))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_superpose_gives_the_bits_of_align_and_moves_every_atom(rng, dtype):
    X, ref = trajectory(rng, 8, 120, offset=30.0, dtype=dtype)
    idx = np.arange(0, 120, 3)
    w = rng.uniform(1, 3, size=idx.size)
    moved, R, t, e = maxtrace.superpose(X, ref, w, atom_indices=idx)
    assert moved.shape == X.shape and moved.dtype == X.dtype
    assert R.shape == (8, 3, 3) and t.shape == (8, 3) and e.shape == (8,)
    R_a, t_a, e_a = maxtrace.align(X[:, idx].astype(np.float64), ref[idx], w)
    assert np.array_equal(R, R_a) and np.array_equal(t, t_a) and np.array_equal(e, e_a)
    expected = X.astype(np.float64) @ R.transpose(0, 2, 1) + t[:, None, :]
    np.testing.assert_allclose(moved, expected.astype(dtype), rtol=0, atol=(1e-5 if dtype == np.float32 else 1e-12))
    # Onto other atoms of the reference, into out, and in place.
    order = idx[::-1].copy()
    m2, R2, _, _ = maxtrace.superpose(X, ref, atom_indices=idx, reference_indices=order)
    R_b, _, _ = maxtrace.align(X[:, idx].astype(np.float64), ref[order])
    assert np.array_equal(R2, R_b)
    out = np.empty_like(X)
    result = maxtrace.superpose(X, ref, w, atom_indices=idx, out=out)[0]
    assert result is out and np.array_equal(out, moved)
    Y = X.copy()
    result = maxtrace.superpose(Y, ref, w, atom_indices=idx, inplace=True)[0]
    assert result is Y and np.array_equal(Y, moved)


def test_superpose_of_a_large_float32_system_far_from_the_origin(rng):
    # 1e5 atoms in a 10 nm box at 500 nm: the moved coordinates are the exact
    # ones rounded (checked here against float64 arithmetic, within a unit
    # of float32 rounding).
    N = 100_000
    ref = 500.0 + rng.uniform(-5, 5, size=(N, 3))
    R = random_rotations(rng, 1)[0]
    X = ((ref - 500.0) @ R.T + 500.0 + 0.1 * rng.normal(size=(N, 3))).astype(np.float32)[None]
    moved, Rf, t, e = maxtrace.superpose(X, ref)
    exact = X[0].astype(np.float64) @ Rf[0].T + t[0]
    assert np.max(np.abs(moved[0] - exact)) <= np.max(np.spacing(np.abs(exact).astype(np.float32)))
    assert e[0] == pytest.approx(kabsch_rmsd(X[0], ref), rel=1e-10)


def test_edge_cases(rng):
    # One atom, two atoms.
    assert np.all(maxtrace.rmsd(rng.normal(size=(3, 1, 3)), rng.normal(size=(1, 3))) == 0)
    X2 = rng.normal(size=(4, 2, 3))
    ref2 = rng.normal(size=(2, 3))
    np.testing.assert_allclose(maxtrace.rmsd(X2, ref2), [kabsch_rmsd(x, ref2) for x in X2], rtol=1e-12)
    # Collinear frames.
    s = rng.uniform(-1, 1, size=(30, 1))
    line = s * np.array([1.0, 2.0, 3.0])
    Xl = np.stack([s * np.array([3.0, 2.0, 1.0]) + 7, line + 0.01 * rng.normal(size=line.shape)])
    np.testing.assert_allclose(maxtrace.rmsd(Xl, line), [kabsch_rmsd(x, line) for x in Xl], rtol=1e-9, atol=1e-14)
    # NaN: that frame alone.
    X, ref = trajectory(rng, 3, 20)
    X[1, 5, 0] = np.nan
    r = maxtrace.rmsd(X, ref)
    assert np.isnan(r[1]) and not np.isnan(r[[0, 2]]).any()
    D = maxtrace.rmsd_matrix(X)
    assert np.isnan(D[1]).all() and np.isnan(D[:, 1]).all() and not np.isnan(D[[0, 2]][:, [0, 2]]).any()
    moved, R, t, e = maxtrace.superpose(X, ref)
    assert np.isnan(moved[1]).all() and np.isnan(R[1]).all() and not np.isnan(moved[0]).any()
    # Zero weights: the atom counts for nothing.
    X, ref = trajectory(rng, 4, 25)
    w = rng.uniform(1, 2, size=25)
    w[[0, 9]] = 0
    keep = np.flatnonzero(w)
    np.testing.assert_allclose(maxtrace.rmsd(X, ref, w), maxtrace.rmsd(X[:, keep], ref[keep], w[keep]), rtol=1e-13)
    # No frames.
    empty = np.zeros((0, 5, 3))
    assert maxtrace.rmsd(empty, np.zeros((5, 3))).shape == (0,)
    assert maxtrace.rmsd_matrix(empty).shape == (0, 0)
    assert maxtrace.rmsd_matrix(empty, np.zeros((2, 5, 3))).shape == (0, 2)
    moved, R, t, e = maxtrace.superpose(empty, np.zeros((5, 3)))
    assert moved.shape == (0, 5, 3) and R.shape == (0, 3, 3) and t.shape == (0, 3) and e.shape == (0,)


def test_errors(rng):
    X, ref = trajectory(rng, 3, 10)
    with pytest.raises(ValueError, match=r"\(F, N, 3\)"):
        maxtrace.rmsd(X[0], ref)
    with pytest.raises(ValueError, match="at least one atom"):
        maxtrace.rmsd(np.zeros((2, 0, 3)), np.zeros((0, 3)))
    with pytest.raises(ValueError, match="atoms"):
        maxtrace.rmsd(X, ref[:9])
    with pytest.raises(ValueError, match="below"):
        maxtrace.rmsd(X, ref, atom_indices=[0, 10])
    with pytest.raises(ValueError, match="nonnegative"):
        maxtrace.rmsd(X, ref, atom_indices=[-1, 2])
    with pytest.raises(ValueError, match="at least one"):
        maxtrace.rmsd(X, ref, atom_indices=[])
    with pytest.raises(TypeError):
        maxtrace.rmsd(X, ref, atom_indices=[0.5, 1.0])
    with pytest.raises(ValueError, match="weights"):
        maxtrace.rmsd(X, ref, np.ones(9))
    with pytest.raises(ValueError, match="negative"):
        maxtrace.rmsd(X, ref, -np.ones(10))
    with pytest.raises(ValueError, match="all zero"):
        maxtrace.rmsd_matrix(X, weights=np.zeros(10))
    with pytest.raises(ValueError, match="atoms of X"):
        maxtrace.rmsd_matrix(X, X[:, :9])
    with pytest.raises(ValueError, match="reference_indices"):
        maxtrace.superpose(X, ref[:8], atom_indices=[0, 1])
    with pytest.raises(ValueError, match="not both"):
        maxtrace.superpose(X, ref, out=np.empty_like(X), inplace=True)
    with pytest.raises(TypeError, match="inplace"):
        maxtrace.superpose(X.tolist(), ref, inplace=True)
    with pytest.raises(ValueError, match="out"):
        maxtrace.superpose(X, ref, out=np.empty(X.shape, np.float32))
    with pytest.raises(TypeError):
        maxtrace.rmsd(X.astype(complex), ref)
    with pytest.raises(ValueError, match="threads"):
        maxtrace.rmsd(X, ref, threads=0)
    # Inputs are never modified.
    copy = X.copy()
    maxtrace.superpose(X, ref)
    assert np.array_equal(X, copy)


def test_the_generalised_ufuncs_give_the_bits_of_the_calls(rng):
    import maxtrace.ufunc

    X, ref = trajectory(rng, 10, 64, dtype=np.float32)
    ref32 = ref.astype(np.float32)
    assert maxtrace.ufunc.rmsd.signature == "(n,3),(n,3)->()"
    assert np.array_equal(maxtrace.ufunc.rmsd(X, ref32), maxtrace.rmsd(X, ref32))
    assert np.array_equal(maxtrace.ufunc.rmsd(X.astype(np.float64), ref), maxtrace.rmsd(X, ref))
    # A reference per frame, and strided frames.
    refs = X[::-1].copy()
    r = maxtrace.ufunc.rmsd(X, refs)
    assert np.array_equal(r, [maxtrace.rmsd(X[f:f + 1], refs[f])[0] for f in range(10)])
    assert np.array_equal(maxtrace.ufunc.rmsd(X[:, ::2], ref32[::2]), maxtrace.rmsd(X[:, ::2], ref32[::2]))
    # Leading dimensions broadcast.
    assert maxtrace.ufunc.rmsd(X.reshape(2, 5, 64, 3), ref32).shape == (2, 5)
    moved, R, t, e = maxtrace.ufunc.superpose(X, ref32)
    expected = maxtrace.superpose(X, ref32)
    assert moved.dtype == np.float32
    for a, b in zip((moved, R, t, e), expected):
        assert np.array_equal(a, b)
    # Unaligned frames (read a value at a time).
    raw = np.zeros(X.nbytes + 1, dtype=np.uint8)
    unaligned = raw[1:].view(np.float32).reshape(X.shape)
    unaligned[...] = X
    assert not unaligned.flags.aligned
    assert np.array_equal(maxtrace.ufunc.rmsd(unaligned, ref32), maxtrace.rmsd(X, ref32))
    # threads= of the package's functions reaches the loops; the bits do not move.
    assert np.array_equal(maxtrace.rmsd(X, ref32, threads=1), maxtrace.rmsd(X, ref32, threads=3))
    with pytest.raises(ValueError, match="no atoms"):
        maxtrace.ufunc.rmsd(np.zeros((2, 0, 3)), np.zeros((0, 3)))


def test_superpose_with_scaling_fits_a_similarity(rng):
    X, ref = trajectory(rng, 5, 80, noise=0.01)
    X[2] = 3.0 * X[2]
    moved, R, t, e, s = maxtrace.superpose(X, ref, scaling=True)
    assert s.shape == (5,) and s[2] == pytest.approx(s[1] / 3.0, rel=0.05)
    # Against a direct SVD Umeyama.
    for f in range(5):
        Pc = X[f] - X[f].mean(axis=0)
        Qc = ref - ref.mean(axis=0)
        U, S, Vt = np.linalg.svd(Pc.T @ Qc)
        d = np.sign(np.linalg.det(Vt.T @ U.T))
        scale = (S[0] + S[1] + d * S[2]) / np.sum(Pc ** 2)
        assert s[f] == pytest.approx(scale, rel=1e-11)
    np.testing.assert_allclose(moved, s[:, None, None] * (X @ R.transpose(0, 2, 1)) + t[:, None], atol=1e-12)
    assert len(maxtrace.superpose(X, ref)) == 4


def test_dask_frames_stay_lazy_and_give_the_bits_of_the_numpy_call(rng):
    da = pytest.importorskip("dask.array")
    X, ref = trajectory(rng, 23, 40, dtype=np.float32)
    idx = np.arange(0, 40, 3)
    w = rng.uniform(0.5, 2.0, size=idx.size)
    dX = da.from_array(X, chunks=(5, 40, 3))
    dX_atoms = da.from_array(X, chunks=(5, 16, 3))  # the atoms chunked too: rechunked for the fit
    cases = [
        (maxtrace.rmsd(dX, ref), maxtrace.rmsd(X, ref)),
        (maxtrace.rmsd(dX_atoms, da.from_array(ref, chunks=(16, 3)), threads=1), maxtrace.rmsd(X, ref)),
        (maxtrace.rmsd(dX, ref, w, atom_indices=idx), maxtrace.rmsd(X, ref, w, atom_indices=idx)),
    ]
    cases += list(zip(maxtrace.superpose(dX, ref), maxtrace.superpose(X, ref)))
    cases += list(zip(maxtrace.superpose(dX, ref[idx], w, atom_indices=idx, reference_indices=np.arange(idx.size),
                                         scaling=True),
                      maxtrace.superpose(X, ref[idx], w, atom_indices=idx, reference_indices=np.arange(idx.size),
                                         scaling=True)))
    for lazy, expected in cases:
        assert isinstance(lazy, da.Array)
        got = lazy.compute(scheduler="threads")
        assert got.dtype == expected.dtype and got.shape == expected.shape
        assert got.tobytes() == expected.tobytes()
    # The shapes and the NumPy-only outputs are refused at once, before any compute.
    with pytest.raises(ValueError, match="atoms"):
        maxtrace.rmsd(dX, ref[:-1])
    with pytest.raises(ValueError, match="shape"):
        maxtrace.superpose(da.zeros((4, 5, 2)), ref)
    with pytest.raises(TypeError, match="inplace"):
        maxtrace.superpose(dX, ref, inplace=True)
    with pytest.raises(TypeError, match="out="):
        maxtrace.superpose(dX, ref, out=np.empty(X.shape, np.float32))
    with pytest.raises(ValueError, match="threads"):
        maxtrace.rmsd(dX, ref, threads=0)
