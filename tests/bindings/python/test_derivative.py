"""maxtrace.optimal_rotation_jvp, _vjp and _condition against references
built from NumPy alone: central differences of NumPy's SVD maximiser (never
maxtrace's formula), the adjoint identity sum(gA * dA) == sum(gR * dR), and
the singular values for kappa. Then the array conventions: broadcasting,
shapes, dtypes, threads, NaN, and the finite values where the maximiser is
not unique.
"""

import numpy as np
import pytest

import maxtrace
from families import best_rotation, family

COUNT = 100
FAMILIES = ["dense", "symmetric", "near_rotation", "reflection", "distinct_singular_values", "rank_two"]


def svd_derivative(A, dA, h=1e-6):
    """(R(A + h dA) - R(A - h dA)) / 2h with NumPy's SVD maximiser."""
    return (best_rotation(A + h * dA) - best_rotation(A - h * dA)) / (2 * h)


def condition_of(A):
    s = np.linalg.svd(A, compute_uv=False)
    d = np.sign(np.linalg.det(A))
    d = np.where(d == 0, 1.0, d)
    gap = s[..., 1] + d * s[..., 2]
    return np.where(gap > 0, s[..., 0] / np.where(gap > 0, gap, 1), np.inf)


@pytest.mark.parametrize("name", FAMILIES)
def test_jvp_matches_central_differences_of_numpys_svd(name, rng):
    A = family(name, rng, COUNT)
    dA = rng.uniform(-1, 1, size=A.shape)
    kappa = condition_of(A)
    R, dR = maxtrace.optimal_rotation_jvp(A, dA)
    assert np.array_equal(R, maxtrace.optimal_rotation(A))
    reference = svd_derivative(A, dA)
    error = np.linalg.norm(dR - reference, axis=(-2, -1))
    # Central differences in double: truncation (kappa h)^2, rounding 1e-16 kappa / h.
    assert np.all(error <= 1e-6 * (1 + kappa) ** 2 * (1 + np.linalg.norm(reference, axis=(-2, -1))))


@pytest.mark.parametrize("name", FAMILIES)
def test_vjp_is_the_adjoint_of_the_jvp(name, rng):
    A = family(name, rng, COUNT)
    dA = rng.uniform(-1, 1, size=A.shape)
    gR = rng.uniform(-1, 1, size=A.shape)
    _, dR = maxtrace.optimal_rotation_jvp(A, dA)
    gA = maxtrace.optimal_rotation_vjp(A, gR)
    lhs = np.sum(gA * dA, axis=(-2, -1))
    rhs = np.sum(gR * dR, axis=(-2, -1))
    kappa = condition_of(A)
    scale = np.linalg.norm(gR, axis=(-2, -1)) * (1 + np.linalg.norm(dR, axis=(-2, -1)))
    assert np.all(np.abs(lhs - rhs) <= 1e-13 * (1 + kappa) * scale)


def test_condition_against_the_singular_values(rng):
    A = family("dense", rng, COUNT)
    kappa = maxtrace.optimal_rotation_condition(A)
    assert kappa.shape == (COUNT,)
    assert np.allclose(kappa, condition_of(A), rtol=1e-10)
    assert maxtrace.optimal_rotation_condition(np.eye(3)) == pytest.approx(0.5)
    assert maxtrace.optimal_rotation_condition(np.diag([2.0, 1.0, 1.0])) == pytest.approx(1.0)
    assert maxtrace.optimal_rotation_condition(np.zeros((3, 3))) == np.inf
    assert maxtrace.optimal_rotation_condition(np.diag([1.0, 1.0, -1.0])) == np.inf
    assert np.isnan(maxtrace.optimal_rotation_condition(np.full((3, 3), np.nan)))


@pytest.mark.parametrize(
    "A",
    [np.eye(3), np.diag([2.0, 1.0, 1.0]), -np.eye(3), np.diag([1.0, 1.0, -1.0]), np.zeros((3, 3)),
     np.outer([1.0, 2, 3], [1.0, 2, 3])],
    ids=["identity", "diag_2_1_1", "minus_identity", "tie", "zero", "rank_one"],
)
def test_finite_at_repeated_singular_values_and_ties(A, rng):
    dA = rng.uniform(-1, 1, size=(20, 3, 3))
    R, dR = maxtrace.optimal_rotation_jvp(A, dA)
    gA = maxtrace.optimal_rotation_vjp(A, dA)
    assert np.all(np.isfinite(dR)) and np.all(np.isfinite(gA))
    # A tangent of the rotations: R^T dR is skew.
    W = np.swapaxes(R, -1, -2) @ dR
    assert np.allclose(W, -np.swapaxes(W, -1, -2), atol=1e-14 * (1 + np.abs(dR).max()))


def test_identity_derivative_is_the_skew_part():
    # At A = I (S = I, P = 2 I): dR = (dA^T - dA) / 2.
    dA = np.arange(9.0).reshape(3, 3) / 7
    _, dR = maxtrace.optimal_rotation_jvp(np.eye(3), dA)
    assert np.allclose(dR, (dA.T - dA) / 2, atol=1e-15)


def test_broadcasting_shapes_dtypes_and_threads(rng):
    A = rng.uniform(-1, 1, size=(4, 1, 3, 3))
    dA = rng.uniform(-1, 1, size=(5, 3, 3))
    R, dR = maxtrace.optimal_rotation_jvp(A, dA, threads=2)
    assert R.shape == dR.shape == (4, 5, 3, 3)
    for i in range(4):
        for j in range(5):
            Rij, dRij = maxtrace.optimal_rotation_jvp(A[i, 0], dA[j])
            assert np.array_equal(R[i, j], Rij) and np.array_equal(dR[i, j], dRij)
    gA = maxtrace.optimal_rotation_vjp(A[:, 0], dA[0], threads=1)
    assert gA.shape == (4, 3, 3)
    assert maxtrace.optimal_rotation_vjp(A[0, 0], dA[0]).shape == (3, 3)
    R32, dR32 = maxtrace.optimal_rotation_jvp(A.astype(np.float32), dA.astype(np.float32))
    assert R32.dtype == dR32.dtype == np.float32
    assert maxtrace.optimal_rotation_jvp(A.astype(np.float32), dA)[1].dtype == np.float64
    assert np.asfortranarray(A).flags.f_contiguous
    _, dR_f = maxtrace.optimal_rotation_jvp(np.asfortranarray(A[:, 0]), dA[:4])
    assert np.array_equal(dR_f, maxtrace.optimal_rotation_jvp(A[:, 0].copy(), dA[:4].copy())[1])


def test_nan_and_errors():
    R, dR = maxtrace.optimal_rotation_jvp(np.full((3, 3), np.nan), np.eye(3))
    assert np.all(np.isnan(R)) and np.all(np.isnan(dR))
    R, dR = maxtrace.optimal_rotation_jvp(np.eye(3), np.full((3, 3), np.inf))
    assert np.array_equal(R, np.eye(3)) and np.all(np.isnan(dR))
    with pytest.raises(ValueError):
        maxtrace.optimal_rotation_jvp(np.eye(3), np.ones((3, 2)))
    with pytest.raises(ValueError):
        maxtrace.optimal_rotation_vjp(np.ones((2, 3, 3)), np.ones((3, 3, 3)))
    with pytest.raises(TypeError):
        maxtrace.optimal_rotation_condition(np.eye(3) * 1j)


# --- The second derivative -----------------------------------------------------


def mixed_differences(A, gR, dA, h=1e-4):
    """H(A, gR)[dA] from NumPy's SVD maximiser alone: entry (i, j) is the mixed
    central difference d^2/ds dt sum(gR * R(A + s dA + t E_ij))."""
    H = np.zeros(A.shape)
    for i in range(3):
        for j in range(3):
            E = np.zeros((3, 3))
            E[i, j] = h
            value = 0
            for s, t, sign in ((1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)):
                R = best_rotation(A + s * h * dA + t * E)
                value = value + sign * np.sum(gR * R, axis=(-2, -1))
            H[..., i, j] = value / (4 * h * h)
    return H


@pytest.mark.parametrize("name", FAMILIES)
def test_hvp_matches_mixed_differences_of_numpys_svd(name, rng):
    A = family(name, rng, 40)
    gR = rng.uniform(-1, 1, size=A.shape)
    dA = rng.uniform(-1, 1, size=A.shape)
    kappa = condition_of(A)
    keep = kappa < 1e2
    H = maxtrace.optimal_rotation_hvp(A, gR, dA)
    reference = mixed_differences(A, gR, dA)
    error = np.linalg.norm(H - reference, axis=(-2, -1))
    scale = np.linalg.norm(gR, axis=(-2, -1)) * np.linalg.norm(dA, axis=(-2, -1)) / np.linalg.norm(A, axis=(-2, -1)) ** 2
    # Differences in double: truncation (kappa h)^2, rounding 1e-16 kappa / h^2.
    assert np.all((error <= 1e-5 * (1 + kappa) ** 4 * scale)[keep])
    assert np.all(np.isfinite(H))


def test_hvp_is_symmetric_and_the_derivative_of_the_vjp(rng):
    A = family("dense", rng, COUNT)
    gR, dA, dB = (rng.uniform(-1, 1, size=A.shape) for _ in range(3))
    Ha, Hb = maxtrace.optimal_rotation_hvp(A, gR, dA), maxtrace.optimal_rotation_hvp(A, gR, dB)
    kappa = condition_of(A)
    size = np.linalg.norm(Ha, axis=(-2, -1)) * np.linalg.norm(dB, axis=(-2, -1))
    assert np.all(np.abs(np.sum(dB * Ha, axis=(-2, -1)) - np.sum(dA * Hb, axis=(-2, -1))) <= 1e-13 * (1 + kappa) * size)
    h = 1e-6
    differences = (maxtrace.optimal_rotation_vjp(A + h * dA, gR) - maxtrace.optimal_rotation_vjp(A - h * dA, gR)) / (2 * h)
    assert np.all(np.linalg.norm(Ha - differences, axis=(-2, -1)) <= 1e-6 * (1 + kappa) ** 3 * (1 + size))


def test_hvp_conventions(rng):
    A = rng.uniform(-1, 1, size=(3, 3))
    gR = rng.uniform(-1, 1, size=(4, 3, 3))
    dA = rng.uniform(-1, 1, size=(2, 1, 3, 3))
    H = maxtrace.optimal_rotation_hvp(A, gR, dA)
    assert H.shape == (2, 4, 3, 3) and H.dtype == np.float64
    for i in range(2):
        for j in range(4):
            assert np.array_equal(H[i, j], maxtrace.optimal_rotation_hvp(A, gR[j], dA[i, 0]))
    assert np.array_equal(maxtrace.optimal_rotation_hvp(A, gR, dA, threads=1), H)
    out = np.empty((3, 3, 2, 4)).transpose(2, 3, 0, 1)
    assert maxtrace.optimal_rotation_hvp(A, gR, dA, out=out) is out and np.array_equal(out, H)
    # An output that is an input.
    g = gR[0].copy()
    maxtrace.optimal_rotation_hvp(A, g, dA[0, 0], out=g)
    assert np.array_equal(g, H[0, 0])
    rounded = [x.astype(np.float32) for x in (A, gR[0], dA[0, 0])]
    single = maxtrace.optimal_rotation_hvp(*rounded)
    in_double = maxtrace.optimal_rotation_hvp(*(x.astype(np.float64) for x in rounded))
    assert single.dtype == np.float32 and np.array_equal(single, in_double.astype(np.float32))
    assert maxtrace.optimal_rotation_hvp(A.astype(np.float32), gR[0], dA[0, 0]).dtype == np.float64
    bad = A.copy()
    bad[1, 1] = np.nan
    assert np.all(np.isnan(maxtrace.optimal_rotation_hvp(A, bad, dA[0, 0])))
    assert np.array_equal(maxtrace.optimal_rotation_hvp(np.zeros((3, 3)), gR[0], dA[0, 0]), np.zeros((3, 3)))
    with pytest.raises(ValueError, match="do not broadcast"):
        maxtrace.optimal_rotation_hvp(A, gR, rng.uniform(size=(3, 3, 3)))
    with pytest.raises(ValueError, match="dA must have shape"):
        maxtrace.optimal_rotation_hvp(A, A, np.eye(2))


def test_hvp_finite_and_symmetric_where_the_maximiser_is_not_unique(rng):
    for A in (np.diag([1.0, 1.0, -1.0]), -np.eye(3), np.outer([1.0, 2, 3], [1.0, 2, 3])):
        gR, dA, dB = (rng.uniform(-1, 1, size=(20, 3, 3)) for _ in range(3))
        Ha, Hb = maxtrace.optimal_rotation_hvp(A, gR, dA), maxtrace.optimal_rotation_hvp(A, gR, dB)
        assert np.all(np.isfinite(Ha))
        size = np.linalg.norm(Ha, axis=(-2, -1)) * np.linalg.norm(dB, axis=(-2, -1))
        assert np.all(np.abs(np.sum(dB * Ha, axis=(-2, -1)) - np.sum(dA * Hb, axis=(-2, -1))) <= 1e-12 * (1 + size))
