"""Graded input: maxtrace.optimal_rotation and maxtrace.align against a Kabsch
routine on LAPACK's dgesvd, both measured against a many-digit reference.

The reference is mpmath's SVD at enough digits to resolve every entry of the
double input exactly (40 digits plus the input's spread in decades), so its
maximiser R* = V diag(1, 1, d) U^T is exact to far below the errors measured.
A result passes when max|R - R*| is at most 10 times the LAPACK routine's
error on the same input, or 16 eps, whichever is larger.

Families: row-graded D1 G, column-graded G D2 and two-sided D1 G D2 (D1, D2
with entries log-uniform over up to 1e+-150 per side, cond(G) up to 1e3);
sparse graded matrices (one row or column far above the others); the
correlations of weighted vector pairs (weights up to 1e20 apart) and of thin
clouds along an axis; and the ordinary families at tiny, unit and huge scale.
Then the golden file: every changed line of the exact route is closer to the
reference than the line it replaced (tests/golden/replaced.txt), except where
both lie within the accuracy asked of graded input above (two of them: one
nearly diagonal at the bottom of the subnormals, where the old line was exact
and the new one is 1.4e-16 off, and one nearly rank-one matrix whose old line
was 4.3e-10 off and the new one 7.0e-10, against LAPACK's 1.9e-9).
"""

from pathlib import Path

import mpmath
import numpy as np
import pytest
from scipy.linalg import lapack

import maxtrace
from families import FAMILIES, SCALE_EXPONENTS, family

EPS = np.finfo(np.float64).eps
REPO = Path(__file__).resolve().parents[3]


def reference(A, with_gap=False):
    """R* for the double matrix A (the maximiser of trace(R A)), in mpmath;
    with_gap: also (s2 + sign(det A) s3) / s1, zero where R* is not unique."""
    magnitudes = np.log10(np.abs(A[A != 0]))
    spread = magnitudes.max() - magnitudes.min() if magnitudes.size else 0.0
    with mpmath.workdps(int(40 + 2 * max(spread, 1.0))):
        M = mpmath.matrix([[mpmath.mpf(float(A[i, j])) for j in range(3)] for i in range(3)])
        U, S, V = mpmath.svd_r(M)  # M = U diag(S) V, S descending
        R = V.T * U.T
        d = 1
        if mpmath.det(R) < 0:
            R = V.T * mpmath.diag([1, 1, -1]) * U.T
            d = -1
        R = np.array([[float(R[i, j]) for j in range(3)] for i in range(3)])
        if not with_gap:
            return R
        return R, float((S[1] + d * S[2]) / S[0]) if S[0] > 0 else 0.0


def lapack_kabsch(A):
    """The maximiser from LAPACK's dgesvd, with the determinant fix."""
    u, s, vt, info = lapack.dgesvd(A)
    assert info == 0
    d = np.sign(np.linalg.det(vt.T @ u.T))
    return vt.T @ np.diag([1.0, 1.0, d]) @ u.T


def random_rotation(rng):
    q, r = np.linalg.qr(rng.standard_normal((3, 3)))
    q = q * np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


def well_conditioned(rng, condition=1e3):
    return random_rotation(rng) @ np.diag(np.exp(rng.uniform(0, np.log(condition), 3))) @ random_rotation(rng)


def diagonal(rng, decades):
    return np.diag(10.0 ** rng.uniform(-decades, decades, 3))


def sparse_graded(rng, decades):
    """One row about 10^decades, the others about 1 and 0.2 (a third of the entries zero), rows shuffled."""
    A = rng.uniform(-1, 1, (3, 3)) * (rng.uniform(size=(3, 3)) > 1 / 3)
    A[0] *= 10.0**decades
    A[2] *= 0.2
    A = A[rng.permutation(3)]
    return A if rng.uniform() < 0.5 else A.T


def weighted_pairs(rng, decades):
    """sum_k w_k b_k a_k^T over three axis-aligned pairs turned by one rotation, weights 10^0..10^decades."""
    turn = random_rotation(rng)
    axes = np.eye(3)[rng.permutation(3)]
    w = 10.0 ** np.sort(rng.uniform(0, decades, 3))
    w[0], w[-1] = 1.0, 10.0**decades
    return sum(w[k] * np.outer(turn @ axes[k], axes[k]) for k in range(3)).T


def thin_cloud_correlation(rng, decades):
    """H = sum p q^T of a cloud along one axis, 10^-decades of its length across, Q a turn of P about it."""
    P = rng.uniform(-1, 1, (10, 3)) * np.array([10.0**-decades, 10.0**-decades, 1.0])
    c, s = np.cos(0.9), np.sin(0.9)
    Q = P @ np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]]).T
    P, Q = P - P.mean(axis=0), Q - Q.mean(axis=0)
    axes = rng.permutation(3)
    return (P[:, axes].T @ Q[:, axes]).T


GRADED = {
    "row_graded": lambda rng, d: diagonal(rng, d) @ well_conditioned(rng),
    "column_graded": lambda rng, d: well_conditioned(rng) @ diagonal(rng, d),
    "two_sided_graded": lambda rng, d: diagonal(rng, d / 2) @ well_conditioned(rng) @ diagonal(rng, d / 2),
    "sparse_graded": sparse_graded,
    "weighted_pairs": weighted_pairs,
    "thin_cloud": thin_cloud_correlation,
}


def assert_as_accurate_as_lapack(cases):
    worst = []
    for A in cases:
        Rs = reference(A)
        ours = np.abs(maxtrace.optimal_rotation(A) - Rs).max()
        theirs = np.abs(lapack_kabsch(A) - Rs).max()
        if not ours <= max(10 * theirs, 16 * EPS):
            worst.append((ours, theirs, A))
    assert not worst, f"{len(worst)} of {len(cases)}: |R - R*| = {worst[0][0]:.3g}, LAPACK's {worst[0][1]:.3g}, A = {worst[0][2]!r}"


@pytest.mark.parametrize("decades", [1, 4, 10, 40, 150])
@pytest.mark.parametrize("name", sorted(GRADED))
def test_graded_input_is_as_accurate_as_lapacks_svd(name, decades, rng):
    if name in ("weighted_pairs",):
        decades = min(decades, 20)  # weights up to 1e20 apart
    if name == "thin_cloud":
        decades = min(decades, 8)  # spread down to 1e-8 of the length
    assert_as_accurate_as_lapack([GRADED[name](rng, decades) for _ in range(12)])


ORDINARY = {
    "dense": lambda rng: rng.uniform(-1, 1, (3, 3)),
    "gaussian": lambda rng: rng.standard_normal((3, 3)),
    "det_negative": lambda rng: np.diag([-1.0, 1.0, 1.0]) @ random_rotation(rng) @ np.diag(rng.uniform(0.1, 1, 3)),
    "near_rotation": lambda rng: random_rotation(rng) + rng.uniform(-1e-3, 1e-3, (3, 3)),
    "deformation": lambda rng: random_rotation(rng) @ (np.eye(3) + rng.uniform(-0.05, 0.05, (3, 3))),
}


@pytest.mark.parametrize("exponent", [-1000, 0, 1000])
@pytest.mark.parametrize("name", sorted(ORDINARY))
def test_ordinary_input_is_as_accurate_as_lapacks_svd(name, exponent, rng):
    assert_as_accurate_as_lapack([np.ldexp(ORDINARY[name](rng), exponent) for _ in range(20)])


@pytest.mark.parametrize("exponent", SCALE_EXPONENTS, ids=lambda e: f"scale_2^{e}")
@pytest.mark.parametrize("name", [f for f in FAMILIES if f not in ("rank_one", "zero")])
def test_the_tests_families_at_every_scale_are_as_accurate_as_lapacks_svd(name, exponent, rng):
    # (Rank one and zero have no unique maximiser.)
    assert_as_accurate_as_lapack(list(np.ldexp(family(name, rng, 8), exponent)))


def thin_cloud(rng, spread, oblique, flat=False, n=10, length=1e4, weighted=False):
    """A cloud along a line (or in a plane) in a coordinate direction or a random one, `spread` of its length across, far
    from the origin; Q a turn of P plus a shift."""
    frame = random_rotation(rng) if oblique else np.eye(3)[rng.permutation(3)]
    shape = np.array([spread, 1.0 if flat else spread, 1.0])
    P = (rng.uniform(-0.5, 0.5, (n, 3)) * shape * length) @ frame.T + rng.uniform(-1e3, 1e3, 3)
    turn = random_rotation(rng)
    Q = P @ turn.T + rng.uniform(-1e3, 1e3, 3)
    w = 10.0 ** rng.uniform(0, 6, n) if weighted else np.ones(n)
    return P, Q, w


def rmsd_of(P, Q, w, R, t):
    """The rmsd that R and t leave, in 60-digit arithmetic."""
    with mpmath.workdps(60):
        total = mpmath.mpf(0)
        for k in range(len(P)):
            for i in range(3):
                r = sum(mpmath.mpf(float(R[i, j])) * mpmath.mpf(float(P[k, j])) for j in range(3))
                total += mpmath.mpf(float(w[k])) * (r + mpmath.mpf(float(t[i])) - mpmath.mpf(float(Q[k, i]))) ** 2
        return float(mpmath.sqrt(total / mpmath.fsum(mpmath.mpf(float(x)) for x in w)))


def lapack_align(P, Q, w):
    pb, qb = w @ P / w.sum(), w @ Q / w.sum()
    H = ((P - pb) * w[:, None]).T @ (Q - qb)  # sum w p q^T
    R = lapack_kabsch(H)
    return R, qb - R @ pb


@pytest.mark.parametrize("flat", [False, True], ids=["thin", "flat"])
@pytest.mark.parametrize("oblique", [False, True], ids=["along_an_axis", "oblique"])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("spread", [1e-2, 1e-4, 1e-6, 1e-8])
def test_thin_and_flat_clouds_leave_the_rmsd_of_lapacks_kabsch(spread, weighted, oblique, flat, rng):
    for _ in range(6):
        P, Q, w = thin_cloud(rng, spread, oblique, flat, weighted=weighted)
        R, t, rmsd = maxtrace.align(P, Q, w)
        ours = rmsd_of(P, Q, w, R, t)
        theirs = rmsd_of(P, Q, w, *lapack_align(P, Q, w))
        identity = rmsd_of(P, Q, w, np.eye(3), w @ (Q - P) / w.sum())
        extent = np.abs(P).max()
        # The optimum rmsd* is below both; 0 here, Q being a turn of P.
        assert ours <= max(10 * theirs, 4 * EPS * extent), (ours, theirs)
        assert ours <= identity
        assert abs(rmsd - ours) <= 1e-12 * ours + 4 * EPS * extent


def exact_maximiser_of_alignment(P, Q, w):
    """R* of the weighted alignment of the double points, from H summed in 60-digit arithmetic."""
    with mpmath.workdps(60):
        W = mpmath.fsum(mpmath.mpf(float(x)) for x in w)
        mp = [mpmath.fsum(mpmath.mpf(float(w[k])) * mpmath.mpf(float(P[k, i])) for k in range(len(P))) / W for i in range(3)]
        mq = [mpmath.fsum(mpmath.mpf(float(w[k])) * mpmath.mpf(float(Q[k, i])) for k in range(len(P))) / W for i in range(3)]
        H = mpmath.matrix(3, 3)
        for i in range(3):
            for j in range(3):
                H[i, j] = mpmath.fsum(
                    mpmath.mpf(float(w[k])) * (mpmath.mpf(float(P[k, i])) - mp[i]) * (mpmath.mpf(float(Q[k, j])) - mq[j])
                    for k in range(len(P))
                )
        U, S, V = mpmath.svd_r(H)
        R = V.T * U.T
        if mpmath.det(R) < 0:
            R = V.T * mpmath.diag([1, 1, -1]) * U.T
        return np.array([[float(R[i, j]) for j in range(3)] for i in range(3)])


@pytest.mark.parametrize("decades", [4, 10, 20])
def test_weighted_alignments_are_as_accurate_as_lapacks_kabsch(decades, rng):
    for _ in range(10):
        P = rng.uniform(-1, 1, (5, 3))
        Q = P @ random_rotation(rng).T + 1e-3 * rng.standard_normal((5, 3)) + rng.uniform(-5, 5, 3)
        w = 10.0 ** rng.uniform(0, decades, 5)
        w[rng.permutation(5)[:2]] = [1.0, 10.0**decades]
        Rs = exact_maximiser_of_alignment(P, Q, w)
        R, t, rmsd = maxtrace.align(P, Q, w)
        ours = np.abs(R - Rs).max()
        theirs = np.abs(lapack_align(P, Q, w)[0] - Rs).max()
        assert ours <= max(10 * theirs, 4 * EPS), (ours, theirs, w)


def test_a_nearly_collinear_cloud_is_turned_by_the_true_turn():
    # Four points spread 3e4 along z and 1e-6..1e-4 across it, Q a turn of
    # 53.13 degrees (cos = 0.6) about z plus a shift.
    P = np.array([[1e-6, 0.0, 0.0], [0.0, 1e-4, 1e4], [-3e-5, 2e-5, 2e4], [5e-5, -1e-6, 3e4]])
    turn = np.array([[0.6, -0.8, 0.0], [0.8, 0.6, 0.0], [0.0, 0.0, 1.0]])
    Q = P @ turn.T + np.array([1.0, 2.0, 3.0])
    R, t, rmsd = maxtrace.align(P, Q)
    assert np.abs(R - turn).max() <= 1e-9
    assert rmsd <= 1e-11


def golden_rotations(path, section="exact"):
    cases = {}
    for line in Path(path).read_text().splitlines():
        fields = line.split()
        if fields[0] != section:
            continue
        A = np.array([float.fromhex(x) for x in fields[3:12]]).reshape(3, 3, order="F")
        R = np.array([float.fromhex(x) for x in fields[13:22]]).reshape(3, 3, order="F")
        cases[fields[1]] = (A, R)
    return cases


def test_every_changed_golden_line_is_closer_to_the_reference():
    replaced = golden_rotations(REPO / "tests/golden/replaced.txt")
    current = golden_rotations(REPO / "tests/golden/golden.txt")
    assert replaced
    exceptions = 0
    for case, (A, old) in replaced.items():
        A_now, new = current[case]
        assert np.array_equal(A, A_now)
        Rs = reference(A)
        # Closer by the largest entry's error, then (on a tie) by the Frobenius norm.
        closer = (np.abs(new - Rs).max(), np.linalg.norm(new - Rs)) < (np.abs(old - Rs).max(), np.linalg.norm(old - Rs))
        within = np.abs(new - Rs).max() <= max(10 * np.abs(lapack_kabsch(A) - Rs).max(), 4 * EPS)
        assert closer or within, f"case {case}"
        exceptions += not closer
    assert exceptions <= 2


def reference_derivative(A, E):
    """dR* in the direction E: central differences of R* at a step of 1e-40, at
    60 digits beyond the step and the input's spread (exact to far below the
    double result)."""
    magnitudes = np.log10(np.abs(A[A != 0]))
    spread = max(magnitudes.max() - magnitudes.min(), 1.0)
    with mpmath.workdps(int(140 + 2 * spread)):
        M = mpmath.matrix([[mpmath.mpf(float(A[i, j])) for j in range(3)] for i in range(3)])
        D = mpmath.matrix([[mpmath.mpf(float(E[i, j])) for j in range(3)] for i in range(3)])
        h = mpmath.mpf(10) ** -40

        def maximiser(X):
            U, S, V = mpmath.svd_r(X)
            R = V.T * U.T
            return R if mpmath.det(R) > 0 else V.T * mpmath.diag([1, 1, -1]) * U.T

        dR = (maximiser(M + h * D) - maximiser(M - h * D)) / (2 * h)
        return np.array([[float(dR[i, j]) for j in range(3)] for i in range(3)])


def reference_condition(A):
    """kappa = s1 / (s2 + sign(det A) s3) in mpmath."""
    magnitudes = np.log10(np.abs(A[A != 0]))
    with mpmath.workdps(int(40 + 2 * max(magnitudes.max() - magnitudes.min(), 1.0))):
        M = mpmath.matrix([[mpmath.mpf(float(A[i, j])) for j in range(3)] for i in range(3)])
        U, S, V = mpmath.svd_r(M)
        d = 1 if mpmath.det(U) * mpmath.det(V) >= 0 else -1
        return float(S[0] / (S[1] + d * S[2]))


@pytest.mark.parametrize("decades", [1, 5, 20, 75, 150])
@pytest.mark.parametrize("name", ["row_graded", "column_graded", "two_sided_graded", "sparse_graded"])
def test_the_derivative_of_graded_input_follows_the_rotation(name, decades, rng):
    # Along a direction graded like A (each entry a normal multiple of A's),
    # against central differences of the many-digit maximiser: the
    # derivative to 1e-12 of max(|dR*|, 1), its adjoint and the condition
    # number to rounding.
    for _ in range(16):
        A = GRADED[name](rng, decades)
        if reference(A, with_gap=True)[1] < 1e-300:
            continue  # (a sparse draw of rank one: no unique maximiser)
        E = rng.standard_normal((3, 3)) * np.abs(A)
        G = rng.standard_normal((3, 3))
        R, dR = maxtrace.optimal_rotation_jvp(A, E)
        assert np.all(np.isfinite(dR))
        exact = reference_derivative(A, E)
        assert np.abs(dR - exact).max() <= 1e-12 * (np.abs(exact).max() + 1)
        gA = maxtrace.optimal_rotation_vjp(A, G)
        assert np.all(np.isfinite(gA))
        assert abs(np.sum(gA * E) - np.sum(G * dR)) <= 1e-12 * np.abs(G).max() * np.abs(dR).max() * 9
        kappa = maxtrace.optimal_rotation_condition(A)
        assert abs(kappa - reference_condition(A)) <= 1e-12 * reference_condition(A)


def test_graded_input_gives_rotations_and_no_nan_at_the_edges(rng):
    # Rank-deficient, subnormal and sparse graded matrices, and directions not
    # graded like A (a derivative beyond the double range overflows, it does
    # not turn into NaN).
    cases = [
        np.diag([1.0, 1e-200, 0.0]),
        np.diag([1.0, 0.0, 0.0]),
        np.diag([1e300, 1e-300, 1e-300]),
        np.diag([-1.0, 1e-200, 1e-250]),
        np.array([[1.0, 0, 0], [0, 0, 1e-200], [0, 1e-210, 0]]),
        np.array([[5e-324, 0, 0], [0, 1.0, 0], [0, 0, 1e-310]]),
        np.array([[1.0, 1, 0], [1e-100, -1e-100, 0], [0, 0, 0]]),
        np.array([[0, 1e-30, 0], [0, 0, 1e-60], [1.0, 0, 0]]),
        # Rows 1e270, 1e265 and 1e-39: scaled, the last two reach the
        # subnormals, and the third singular value underflows.
        np.array([[-7.914e269, -7.914e269, -7.818e269], [-8.452e265, 3.011e-45, 6.854e-320], [-4.402e-39, 2.447e-228, 0]]),
    ]
    for _ in range(300):
        A = np.diag(10.0 ** rng.uniform(-150, 150, 3)) @ rng.standard_normal((3, 3)) @ np.diag(10.0 ** rng.uniform(-150, 150, 3))
        A[rng.uniform(size=(3, 3)) < 0.3] = 0
        if np.isfinite(A).all():
            cases.append(A)
    for A in cases:
        R = maxtrace.optimal_rotation(A)
        assert np.abs(R.T @ R - np.eye(3)).max() <= 2e-15 and abs(np.linalg.det(R) - 1) <= 2e-15, A
        nonzero = np.abs(A[A != 0])
        if nonzero.size and nonzero.max() / nonzero.min() <= 1e300:
            # (A spread beyond the double range loses its small entries to the
            # scaling; where s2 + d s3 vanishes, R* is not unique.)
            Rs, gap = reference(A, with_gap=True)
            if gap > 1e-290:
                assert np.abs(R - Rs).max() <= max(10 * np.abs(lapack_kabsch(A) - Rs).max(), 16 * EPS), A
        _, dR = maxtrace.optimal_rotation_jvp(A, np.ones((3, 3)))
        assert not np.isnan(dR).any(), A
        assert not np.isnan(maxtrace.optimal_rotation_vjp(A, np.ones((3, 3)))).any(), A
        assert not np.isnan(maxtrace.optimal_rotation_condition(A)), A
    assert np.array_equal(maxtrace.optimal_rotation(np.diag([1.0, 1e-200, 0.0])), np.eye(3))


def test_a_stack_mixing_graded_and_ordinary_input_gives_the_bits_of_single_calls(rng):
    # Lanes of the vector batch that take the graded route are left to the
    # single call, so every lane has its bits, in float and double alike.
    cases = [GRADED[name](rng, d) for name in sorted(GRADED) for d in (1, 10, 40) for _ in range(3)]
    cases += [ORDINARY[name](rng) for name in sorted(ORDINARY) for _ in range(6)]
    A = np.stack([cases[k] for k in rng.permutation(len(cases))])
    R = maxtrace.optimal_rotation(A)
    for k in range(len(A)):
        assert np.array_equal(R[k], maxtrace.optimal_rotation(A[k])), k
    A32 = A.astype(np.float32)
    A32 = A32[np.isfinite(A32).all(axis=(1, 2))]
    R32 = maxtrace.optimal_rotation(A32)
    for k in range(len(A32)):
        assert np.array_equal(R32[k], maxtrace.optimal_rotation(A32[k])), k
    dA = rng.standard_normal(A.shape)
    R2, dR = maxtrace.optimal_rotation_jvp(A, dA)
    for k in range(len(A)):
        Rk, dRk = maxtrace.optimal_rotation_jvp(A[k], dA[k])
        assert np.array_equal(dR[k], dRk) and np.array_equal(R2[k], Rk), k
