"""maxtrace.torch: gradcheck on the families, forward mode, float32, align's
gradients in the points and weights, and the gradient at A = I and at
repeated singular values beside a Procrustes through torch.linalg.svd in the
same torch. Skipped without PyTorch."""

import numpy as np
import pytest

torch = pytest.importorskip("torch")
import maxtrace  # noqa: E402
import maxtrace.torch as mt  # noqa: E402
from families import family  # noqa: E402

FAMILIES = ["dense", "symmetric", "near_rotation", "reflection", "distinct_singular_values", "rank_two"]


def svd_procrustes(A):
    """The maximiser of trace(R @ A) through torch.linalg.svd, as such layers do."""
    U, S, Vh = torch.linalg.svd(A.transpose(-1, -2))
    d = torch.sign(torch.linalg.det(U @ Vh))
    D = torch.diag_embed(torch.stack([torch.ones_like(d), torch.ones_like(d), d], dim=-1))
    return U @ D @ Vh


@pytest.mark.parametrize("name", FAMILIES)
def test_gradcheck_on_the_families(name, rng):
    A = torch.tensor(family(name, rng, 4), dtype=torch.float64, requires_grad=True)
    assert torch.autograd.gradcheck(mt.optimal_rotation, (A,), eps=1e-6, atol=1e-6, rtol=1e-5)


def test_forward_mode_is_the_jvp(rng):
    import torch.autograd.forward_ad as fwAD

    A = torch.tensor(rng.uniform(-1, 1, size=(5, 3, 3)))
    dA = torch.tensor(rng.uniform(-1, 1, size=(5, 3, 3)))
    with fwAD.dual_level():
        R, dR = fwAD.unpack_dual(mt.optimal_rotation(fwAD.make_dual(A, dA)))
    R_np, dR_np = maxtrace.optimal_rotation_jvp(A.numpy(), dA.numpy())
    assert np.array_equal(R.numpy(), R_np) and np.array_equal(dR.numpy(), dR_np)


def test_float32_in_float32_out(rng):
    A = torch.tensor(rng.uniform(-1, 1, size=(3, 3)), dtype=torch.float32, requires_grad=True)
    R = mt.optimal_rotation(A)
    assert R.dtype == torch.float32
    R.sum().backward()
    assert A.grad.dtype == torch.float32 and torch.isfinite(A.grad).all()


@pytest.mark.parametrize(
    "A",
    [np.eye(3), np.diag([2.0, 1.0, 1.0]), np.diag([3.0, 3.0, 1.0]), np.diag([-1.0, 1.0, 1.0]) @ np.diag([1.0, -1.0, 1.0])],
    ids=["identity", "diag_2_1_1", "diag_3_3_1", "half_turn"],
)
def test_gradient_at_repeated_singular_values_finite_where_the_svds_is_not(A, rng):
    gR = torch.tensor(rng.uniform(-1, 1, size=(3, 3)))
    ours = torch.tensor(A, requires_grad=True)
    (mt.optimal_rotation(ours) * gR).sum().backward()
    assert torch.isfinite(ours.grad).all()
    # Correct: against central differences of the SVD maximiser in float64.
    h = 1e-6
    expected = np.zeros((3, 3))
    for i in range(3):
        for j in range(3):
            E = np.zeros((3, 3))
            E[i, j] = h
            plus = svd_procrustes(torch.tensor(A + E)).numpy()
            minus = svd_procrustes(torch.tensor(A - E)).numpy()
            expected[i, j] = np.sum(gR.numpy() * (plus - minus)) / (2 * h)
    assert np.allclose(ours.grad.numpy(), expected, atol=1e-7)
    # The same torch's SVD backward divides by s_i^2 - s_j^2 = 0 there.
    theirs = torch.tensor(A, requires_grad=True)
    (svd_procrustes(theirs) * gR).sum().backward()
    assert not torch.isfinite(theirs.grad).all()


def test_align_matches_the_library_and_passes_gradcheck(rng):
    P = rng.uniform(-1, 1, size=(2, 6, 3))
    G = maxtrace.optimal_rotation(rng.uniform(-1, 1, size=(2, 3, 3)))
    Q = P @ np.swapaxes(G, -1, -2) + rng.uniform(-1, 1, size=(2, 1, 3)) + 0.05 * rng.uniform(-1, 1, size=P.shape)
    w = rng.uniform(0.5, 2, size=(2, 6))
    R, t, rmsd = mt.align(torch.tensor(P), torch.tensor(Q), torch.tensor(w))
    R_lib, t_lib, rmsd_lib = maxtrace.align(P, Q, w)
    assert np.allclose(R.numpy(), R_lib, atol=1e-13) and np.allclose(t.numpy(), t_lib, atol=1e-13)
    assert np.allclose(rmsd.numpy(), rmsd_lib, rtol=1e-12)
    inputs = tuple(torch.tensor(x, requires_grad=True) for x in (P, Q, w))
    assert torch.autograd.gradcheck(lambda p, q, ww: mt.align(p, q, ww), inputs, eps=1e-6, atol=1e-6, rtol=1e-5)
    unweighted = tuple(torch.tensor(x, requires_grad=True) for x in (P, Q))
    assert torch.autograd.gradcheck(lambda p, q: mt.align(p, q), unweighted, eps=1e-6, atol=1e-6, rtol=1e-5)


def test_errors():
    with pytest.raises(ValueError):
        mt.optimal_rotation(torch.zeros(3, 2, dtype=torch.float64))
    with pytest.raises(TypeError):
        mt.optimal_rotation(torch.zeros(3, 3, dtype=torch.int64))
    with pytest.raises(TypeError):
        mt.optimal_rotation(np.eye(3))


# --- Second derivatives ------------------------------------------------------------

SECOND_ORDER_POINTS = {
    "identity": np.eye(3),
    "diag_2_1_1": np.diag([2.0, 1.0, 1.0]),
    "diag_3_3_1": np.diag([3.0, 3.0, 1.0]),
    "det_negative": np.diag([3.0, 2.0, -1.0]),
    "det_negative_rotated": np.array([[0.0, -2.0, 0.0], [3.0, 0.0, 0.0], [0.0, 0.0, -1.0]]),
}


@pytest.mark.parametrize("name", FAMILIES)
def test_gradgradcheck_on_the_families(name, rng):
    A = torch.tensor(family(name, rng, 3), dtype=torch.float64, requires_grad=True)
    assert torch.autograd.gradgradcheck(mt.optimal_rotation, (A,), eps=1e-6, atol=1e-5, rtol=1e-4)


@pytest.mark.parametrize("name", list(SECOND_ORDER_POINTS))
def test_gradgradcheck_at_repeated_singular_values_and_det_negative(name):
    A = torch.tensor(SECOND_ORDER_POINTS[name], requires_grad=True)
    assert torch.autograd.gradgradcheck(mt.optimal_rotation, (A,), eps=1e-6, atol=1e-5, rtol=1e-4)


def gradient_of(f, A):
    """The gradient of the scalar f at the float64 array A through maxtrace.torch."""
    a = torch.tensor(A, requires_grad=True)
    (g,) = torch.autograd.grad(f(a), a)
    return g.numpy()


def central_gradient(f, A, h=1e-6):
    """Central differences of the scalar f (on tensors) at A."""
    g = np.zeros((3, 3))
    for i in range(3):
        for j in range(3):
            E = np.zeros((3, 3))
            E[i, j] = h
            g[i, j] = (f(torch.tensor(A + E)).item() - f(torch.tensor(A - E)).item()) / (2 * h)
    return g


@pytest.mark.parametrize("name", ["dense", "identity", "det_negative"])
def test_gradient_penalty_and_hessian_vector_product_agree_with_central_differences(name, rng):
    A = SECOND_ORDER_POINTS.get(name)
    A = family("dense", rng, 1)[0] if A is None else A
    W = torch.tensor(rng.uniform(-1, 1, size=(3, 3)))

    def f(a):
        return (W * mt.optimal_rotation(a)).sum() + (mt.optimal_rotation(a) ** 3).sum()

    def penalised(a):
        (g,) = torch.autograd.grad(f(a), a, create_graph=True)
        return f(a) + (g * g).sum()

    def penalised_value(a):
        a = a.clone().requires_grad_(True)
        return penalised(a).detach()

    assert np.allclose(gradient_of(penalised, A), central_gradient(penalised_value, A), atol=1e-6)
    # A Hessian-vector product: d/dA <grad f(A), v>.
    v = torch.tensor(rng.uniform(-1, 1, size=(3, 3)))

    def directional(a):
        (g,) = torch.autograd.grad(f(a), a, create_graph=True)
        return (g * v).sum()

    def directional_value(a):
        a = a.clone().requires_grad_(True)
        return directional(a).detach()

    assert np.allclose(gradient_of(directional, A), central_gradient(directional_value, A), atol=1e-6)


def test_hessian_vector_product_is_the_librarys(rng):
    A = torch.tensor(rng.uniform(-1, 1, size=(4, 3, 3)), requires_grad=True)
    gR, v = (torch.tensor(rng.uniform(-1, 1, size=(4, 3, 3))) for _ in range(2))
    (g,) = torch.autograd.grad((gR * mt.optimal_rotation(A)).sum(), A, create_graph=True)
    (Hv,) = torch.autograd.grad((g * v).sum(), A)
    assert np.array_equal(Hv.numpy(), maxtrace.optimal_rotation_hvp(A.detach().numpy(), gR.numpy(), v.numpy()))


def test_forward_over_reverse_is_the_hvp(rng):
    import torch.autograd.forward_ad as fwAD

    A, gR, v = (torch.tensor(rng.uniform(-1, 1, size=(3, 3))) for _ in range(3))
    with fwAD.dual_level():
        a = fwAD.make_dual(A.clone().requires_grad_(True), v)
        (g,) = torch.autograd.grad((gR * mt.optimal_rotation(a)).sum(), a, create_graph=True)
        Hv = fwAD.unpack_dual(g).tangent
    assert np.allclose(Hv.numpy(), maxtrace.optimal_rotation_hvp(A.numpy(), gR.numpy(), v.numpy()), atol=1e-14)


def test_double_backward_in_float32(rng):
    A = torch.tensor(rng.uniform(-1, 1, size=(3, 3)), dtype=torch.float32, requires_grad=True)
    (g,) = torch.autograd.grad(mt.optimal_rotation(A).sum(), A, create_graph=True)
    (h,) = torch.autograd.grad((g * g).sum(), A)
    assert g.dtype == h.dtype == torch.float32 and torch.isfinite(h).all()
    a = A.detach().double().requires_grad_(True)
    (g64,) = torch.autograd.grad(mt.optimal_rotation(a).sum(), a, create_graph=True)
    (h64,) = torch.autograd.grad((g64 * g64).sum(), a)
    assert np.allclose(h.numpy(), h64.numpy(), rtol=1e-4, atol=1e-4)


def test_a_third_derivative_raises_instead_of_being_wrong(rng):
    A = torch.tensor(rng.uniform(-1, 1, size=(3, 3)), requires_grad=True)
    (g,) = torch.autograd.grad(mt.optimal_rotation(A).sum(), A, create_graph=True)
    (h,) = torch.autograd.grad((g * g).sum(), A, create_graph=True)
    assert h.requires_grad
    with pytest.raises(RuntimeError, match="third derivative"):
        torch.autograd.grad(h.sum(), A)


def test_align_passes_gradgradcheck(rng):
    P = rng.uniform(-1, 1, size=(5, 3))
    G = maxtrace.optimal_rotation(rng.uniform(-1, 1, size=(3, 3)))
    Q = P @ G.T + 0.1 * rng.uniform(-1, 1, size=P.shape)
    w = rng.uniform(0.5, 2, size=5)
    inputs = tuple(torch.tensor(x, requires_grad=True) for x in (P, Q, w))
    assert torch.autograd.gradgradcheck(lambda p, q, ww: mt.align(p, q, ww), inputs, eps=1e-6, atol=1e-5, rtol=1e-4)


# --- align takes and refuses what maxtrace.align does ----------------------------------


def test_align_mixes_float32_and_float64_as_the_numpy_function(rng):
    P = rng.uniform(-1, 1, size=(6, 3)).astype(np.float32)
    Q = rng.uniform(-1, 1, size=(6, 3))
    R, t, rmsd = mt.align(torch.tensor(P), torch.tensor(Q))
    R_np, t_np, rmsd_np = maxtrace.align(P, Q)
    assert R.dtype == torch.float64 and R_np.dtype == np.float64
    assert np.allclose(R.numpy(), R_np, atol=1e-13) and np.allclose(t.numpy(), t_np, atol=1e-13)
    R32, _, _ = mt.align(torch.tensor(P), torch.tensor(Q.astype(np.float32)))
    assert R32.dtype == torch.float32


@pytest.mark.parametrize(
    "weights",
    [np.zeros(4), np.array([1.0, np.nan, 1.0, 1.0]), np.array([1.0, -1.0, 1.0, 1.0]), np.ones(3)],
    ids=["all_zero", "nan", "negative", "wrong_length"],
)
def test_align_refuses_weights_as_the_numpy_function_with_its_message(weights, rng):
    P, Q = rng.uniform(-1, 1, size=(4, 3)), rng.uniform(-1, 1, size=(4, 3))
    with pytest.raises(ValueError) as numpy_error:
        maxtrace.align(P, Q, weights)
    with pytest.raises(ValueError) as torch_error:
        mt.align(torch.tensor(P), torch.tensor(Q), torch.tensor(weights))
    assert str(torch_error.value) == str(numpy_error.value)


def test_align_refuses_shapes_as_the_numpy_function_with_its_message(rng):
    for P, Q in ((np.zeros((4, 2)), np.zeros((4, 3))), (np.zeros((4, 3)), np.zeros((5, 3))),
                 (np.zeros((0, 3)), np.zeros((0, 3))), (np.zeros((2, 4, 3)), np.zeros((3, 4, 3)))):
        with pytest.raises(ValueError) as numpy_error:
            maxtrace.align(P, Q)
        with pytest.raises(ValueError) as torch_error:
            mt.align(torch.tensor(P), torch.tensor(Q))
        assert str(torch_error.value) == str(numpy_error.value)


def test_align_refuses_tensors_off_the_cpu_and_non_tensors():
    P = torch.zeros(4, 3, dtype=torch.float64)
    for args in ((P.to("meta"), P), (P, P.to("meta")), (P, P, torch.ones(4, device="meta"))):
        with pytest.raises(ValueError, match="must be a CPU tensor"):
            mt.align(*args)
    with pytest.raises(TypeError, match="must be a torch.Tensor"):
        mt.align(np.zeros((4, 3)), P)


def test_reverse_over_forward_is_the_hvp(rng):
    import torch.autograd.forward_ad as fwAD

    A, v, gR = (torch.tensor(rng.uniform(-1, 1, size=(3, 3))) for _ in range(3))
    a = A.clone().requires_grad_(True)
    with fwAD.dual_level():
        dR = fwAD.unpack_dual(mt.optimal_rotation(fwAD.make_dual(a, v))).tangent
    assert dR.requires_grad  # the tangent stays in the graph: no silent zero
    (g,) = torch.autograd.grad((gR * dR).sum(), a)
    assert np.array_equal(g.numpy(), maxtrace.optimal_rotation_hvp(A.numpy(), gR.numpy(), v.numpy()))
    # Differentiated inside the dual level, the forward tangent would flow
    # through the second derivative: a third one, refused.
    a = A.clone().requires_grad_(True)
    with fwAD.dual_level():
        dR = fwAD.unpack_dual(mt.optimal_rotation(fwAD.make_dual(a, v))).tangent
        with pytest.raises(RuntimeError, match="third derivative"):
            torch.autograd.grad((gR * dR).sum(), a)
