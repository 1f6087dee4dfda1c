"""PyTorch functions on maxtrace's exact rotation, differentiable (optional).

``import maxtrace.torch`` needs PyTorch; the rest of the package does not.
Tensors are CPU tensors of float64 or float32, any leading shape; the work
is done in double precision by the library (``maxtrace.optimal_rotation``
and its derivatives) and the results are cast to the input's dtype.

`optimal_rotation` is an autograd function: its backward pass is
``maxtrace.optimal_rotation_vjp`` and its forward-mode derivative
``maxtrace.optimal_rotation_jvp``. Both are finite at repeated singular
values (A = I, rotations, ``Q diag(2, 1, 1) Q.T``), where a backward pass
through ``torch.linalg.svd`` divides by ``s_i^2 - s_j^2 = 0``; they grow only
as the maximiser stops being unique (kappa = s1 / (s2 + d s3), see
``maxtrace.optimal_rotation_condition``), and where it is not unique they are
the derivative along the turns that are still determined.

Both are themselves differentiable, exactly: the derivative of
``gA = vjp(A, gR)`` is ``maxtrace.optimal_rotation_hvp`` in A and
``optimal_rotation_jvp`` in gR (gA is linear in gR), so double backward
(gradient penalties, Hessian-vector products through
``torch.autograd.grad(..., create_graph=True)``, ``gradgradcheck``) works,
and so do forward mode over the backward pass and the backward pass of a
forward-mode tangent. A third derivative is not computed: asking for one
raises a RuntimeError rather than treating the second derivative as a
constant.

`align` is Kabsch's alignment with the same rotation: its gradients with
respect to the points and the weights flow through the weighted centroids,
the correlation H and `optimal_rotation` (second derivatives too). It takes
and refuses what ``maxtrace.align`` does, with the same messages.
"""

import numpy as _np
import torch as _torch

import maxtrace as _maxtrace

__all__ = ["optimal_rotation", "align"]


def _as_double(x):
    return x.detach().to(device="cpu", dtype=_torch.float64).numpy()


def _from_double(array, like):
    return _torch.from_numpy(_np.ascontiguousarray(array)).to(dtype=like.dtype)


def _check(A):
    if not isinstance(A, _torch.Tensor):
        raise TypeError(f"A must be a torch.Tensor; got {type(A).__name__}")
    if A.device.type != "cpu":
        raise ValueError(f"A must be a CPU tensor; got one on {A.device}")
    if A.dtype not in (_torch.float64, _torch.float32):
        raise TypeError(f"A must be float64 or float32; got {A.dtype}")
    if A.dim() < 2 or tuple(A.shape[-2:]) != (3, 3):
        raise ValueError(f"A must have shape (3, 3) or (..., 3, 3); got {tuple(A.shape)}")


_BEYOND_SECOND = (
    "maxtrace.torch: optimal_rotation has exact first and second derivatives only; "
    "a third derivative (differentiating a Hessian-vector product) is not supported"
)


class _OptimalRotation(_torch.autograd.Function):
    @staticmethod
    def forward(ctx, A):
        a = _as_double(A)
        ctx.save_for_backward(A)
        ctx.save_for_forward(A)
        return _from_double(_maxtrace.optimal_rotation(a), A)

    @staticmethod
    def backward(ctx, gR):
        (A,) = ctx.saved_tensors
        return _Gradient.apply(A, gR)

    @staticmethod
    def jvp(ctx, dA):
        (A,) = ctx.saved_tensors
        return _Tangent.apply(A, dA)


class _Tangent(_torch.autograd.Function):
    """dR = optimal_rotation_jvp(A, dA)[1], differentiable once more in
    reverse mode: sum(gdR * dR) = sum(dA * optimal_rotation_vjp(A, gdR)), so
    its backward pass is optimal_rotation_hvp(A, gdR, dA) in A and
    optimal_rotation_vjp(A, gdR) in dA."""

    @staticmethod
    def forward(ctx, A, dA):
        ctx.save_for_backward(A, dA)
        return _from_double(_maxtrace.optimal_rotation_jvp(_as_double(A), _as_double(dA))[1], A)

    @staticmethod
    def backward(ctx, gdR):
        A, dA = ctx.saved_tensors
        a, g, d = _as_double(A), _as_double(gdR), _as_double(dA)
        grad_A = grad_dA = None
        if ctx.needs_input_grad[0]:
            grad_A = _Final.apply(lambda: _from_double(_maxtrace.optimal_rotation_hvp(a, g, d), A), A, dA, gdR)
        if ctx.needs_input_grad[1]:
            grad_dA = _Final.apply(lambda: _from_double(_maxtrace.optimal_rotation_vjp(a, g), dA), A, dA, gdR)
        return grad_A, grad_dA


class _Gradient(_torch.autograd.Function):
    """gA = optimal_rotation_vjp(A, gR), differentiable once more: along dA
    it moves by optimal_rotation_hvp(A, gR, dA) (symmetric, so that is also
    the backward pass in A), and it is linear in gR, whose backward pass is
    then the adjoint of the VJP, the JVP."""

    @staticmethod
    def forward(ctx, A, gR):
        ctx.save_for_backward(A, gR)
        ctx.save_for_forward(A, gR)
        return _from_double(_maxtrace.optimal_rotation_vjp(_as_double(A), _as_double(gR)), A)

    @staticmethod
    def backward(ctx, ggA):
        A, gR = ctx.saved_tensors
        a, g, d = _as_double(A), _as_double(gR), _as_double(ggA)
        grad_A = grad_gR = None
        if ctx.needs_input_grad[0]:
            grad_A = _Final.apply(lambda: _from_double(_maxtrace.optimal_rotation_hvp(a, g, d), A), A, gR, ggA)
        if ctx.needs_input_grad[1]:
            grad_gR = _Final.apply(lambda: _from_double(_maxtrace.optimal_rotation_jvp(a, d)[1], gR), A, gR, ggA)
        return grad_A, grad_gR

    @staticmethod
    def jvp(ctx, dA, dgR):
        A, gR = ctx.saved_tensors
        a = _as_double(A)
        change = _np.zeros(a.shape)
        if dA is not None:
            change = change + _maxtrace.optimal_rotation_hvp(a, _as_double(gR), _as_double(dA))
        if dgR is not None:
            change = change + _maxtrace.optimal_rotation_vjp(a, _as_double(dgR))
        return _from_double(change, A)


class _Final(_torch.autograd.Function):
    """A second derivative, the last one computed: its forward returns
    value() and keeps it in the graph of the tensors it was computed from,
    so that differentiating it raises instead of treating it as a constant
    (which would silently drop the third-order terms)."""

    @staticmethod
    def forward(ctx, value, *tensors):
        return value()

    @staticmethod
    def backward(ctx, grad):
        raise RuntimeError(_BEYOND_SECOND)

    @staticmethod
    def jvp(ctx, *tangents):
        raise RuntimeError(_BEYOND_SECOND)


def optimal_rotation(A):
    """The rotation maximising trace(R @ A), differentiable.

    Parameters
    ----------
    A : torch.Tensor, shape (3, 3) or (..., 3, 3)
        CPU, float64 or float32.

    Returns
    -------
    R : torch.Tensor, shape and dtype of A
        ``maxtrace.optimal_rotation`` of A in double precision; its gradient
        is ``maxtrace.optimal_rotation_vjp``, and the gradient's own
        derivative ``maxtrace.optimal_rotation_hvp`` (double backward).
    """
    _check(A)
    return _OptimalRotation.apply(A)


def align(P, Q, weights=None):
    """R, t and rmsd minimising ``sum_k w_k ||R p_k + t - q_k||^2``, differentiable.

    Parameters
    ----------
    P, Q : torch.Tensor, shape (..., n, 3)
        Points as rows; CPU tensors, leading shapes broadcast. float32 when
        both are float32, else computed in float64 (as ``maxtrace.align``).
    weights : torch.Tensor, shape (..., n), optional
        Finite nonnegative weights, not all zero in any set (default: all
        equal); a CPU tensor.

    Returns
    -------
    R : torch.Tensor, shape (..., 3, 3)
        ``optimal_rotation(H)`` for the weighted correlation
        ``H = sum_k w_k (p_k - p_bar)(q_k - q_bar)^T``.
    t : torch.Tensor, shape (..., 3)
        ``q_bar - R p_bar``.
    rmsd : torch.Tensor, shape (...)
        ``sqrt(sum_k w_k ||R p_k + t - q_k||^2 / sum_k w_k)`` (its gradient is
        infinite where the fit is perfect, as the square root's is at 0).

    The values agree with ``maxtrace.align`` to rounding (the library's
    centroids and sums are compensated, these are torch's); the gradients are
    those of these formulas, exact through R (first and second).

    Raises
    ------
    TypeError, ValueError
        As ``maxtrace.align`` for the same values, with its messages; a
        ValueError for a tensor not on the CPU, a TypeError for one that is
        not a tensor.
    """
    operands = (("P", P), ("Q", Q)) + ((("weights", weights),) if weights is not None else ())
    for name, x in operands:
        if not isinstance(x, _torch.Tensor):
            raise TypeError(f"{name} must be a torch.Tensor; got {type(x).__name__}")
        if x.device.type != "cpu":
            raise ValueError(f"{name} must be a CPU tensor; got one on {x.device}")
    # maxtrace.align's own checks, with its messages, on the tensors' values
    # (its result, equal to this one's to rounding, is not used).
    _maxtrace.align(*(x.detach().numpy() for _, x in operands), threads=1)
    # float32 when both point sets are, as maxtrace.align; the weights follow.
    dtype = _torch.float32 if P.dtype == Q.dtype == _torch.float32 else _torch.float64
    P, Q = P.to(dtype), Q.to(dtype)
    weights = _torch.ones(P.shape[:-1], dtype=dtype) if weights is None else weights.to(dtype)
    w = weights.unsqueeze(-1)
    total = weights.sum(-1, keepdim=True).unsqueeze(-1)
    p_bar = (w * P).sum(-2, keepdim=True) / total
    q_bar = (w * Q).sum(-2, keepdim=True) / total
    Pc, Qc = P - p_bar, Q - q_bar
    H = (w * Pc).transpose(-1, -2) @ Qc
    R = optimal_rotation(H)
    t = (q_bar - p_bar @ R.transpose(-1, -2)).squeeze(-2)
    residual = Pc @ R.transpose(-1, -2) - Qc
    rmsd = ((w * residual * residual).sum((-2, -1)) / total.squeeze(-1).squeeze(-1)).sqrt()
    return R, t, rmsd
