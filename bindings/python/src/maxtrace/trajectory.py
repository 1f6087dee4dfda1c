"""Trajectories: RMSD series, RMSD matrices and superposition of many frames
of the same atoms, as molecular dynamics needs them.

Frames are an array of shape (F, N, 3): F frames of N atoms, one atom per
row, float32 (as trajectory files store them) or float64, with any strides;
float32 is widened exactly and everything is computed in double precision.
Other real input is converted to float64 as ``maxtrace.align`` converts it.

``atom_indices`` selects the atoms fitted (and, for the RMSD, measured);
``weights`` gives one nonnegative weight per fitted atom (not all zero; only
their ratios matter), such as masses.

Every RMSD is within 1e-12 relative (or 1e-14 times the radius of gyration,
whichever is larger) of the exact value for the numbers given, whatever the
frames' distance from the origin; a frame identical to the reference gives
exactly 0. ``superpose`` fits each frame with ``maxtrace.align`` itself: R,
t and rmsd are its bits on the fitted atoms in double precision.

Given frames as a dask array (chunked along the frames; the atoms and the
coordinates in one chunk each, else they are rechunked), ``rmsd`` and
``superpose`` return lazy dask arrays computed chunk by chunk, the same bits
as the call on the whole NumPy array; ``out=`` and ``inplace=True`` take
NumPy arrays only.
"""

import numpy as _np

from . import _core
from . import _is_dask, _lazy, _real_array, _threads

__all__ = ["rmsd", "rmsd_matrix", "superpose"]


def _frames(X, name):
    """X as an (F, N, 3) float32 or float64 array whose strides are whole
    elements (a view where possible)."""
    x = _real_array(X, name)
    if x.ndim != 3 or x.shape[-1] != 3:
        raise ValueError(f"{name} must have shape (F, N, 3), frames of atoms as rows; got shape {x.shape}")
    if x.shape[1] == 0:
        raise ValueError(f"{name} must have at least one atom; got N = 0")
    if any(s % x.itemsize for s in x.strides):
        x = _np.ascontiguousarray(x)
    return x


def _lazy_operands(X, reference):
    """Frames and reference as dask arrays of the right shapes (the chunks are
    checked and converted by the NumPy call, one by one)."""
    import dask.array as da

    x = X if _is_dask(X) else da.asarray(_frames(X, "X"))
    r = reference if _is_dask(reference) else da.asarray(_reference(reference))
    if x.ndim != 3 or x.shape[-1] != 3:
        raise ValueError(f"X must have shape (F, N, 3), frames of atoms as rows; got shape {x.shape}")
    if r.ndim != 2 or r.shape[-1] != 3:
        raise ValueError(f"reference must have shape (N, 3), atoms as rows; got shape {r.shape}")
    return x, r


def _reference(reference, name="reference"):
    r = _np.ascontiguousarray(_real_array(reference, name, single=False))
    if r.ndim != 2 or r.shape[-1] != 3:
        raise ValueError(f"{name} must have shape (N, 3), atoms as rows; got shape {r.shape}")
    if r.shape[0] == 0:
        raise ValueError(f"{name} must have at least one atom; got none")
    return r


def _indices(indices, atoms, name):
    """Atom indices as a C-order uintp array (None stays None): integers in
    [0, atoms), or a boolean mask of length atoms."""
    if indices is None:
        return None
    a = _np.asarray(indices)
    if a.dtype == bool:
        if a.shape != (atoms,):
            raise ValueError(f"{name} as a mask must have shape ({atoms},); got shape {a.shape}")
        a = _np.flatnonzero(a)
    elif a.size and a.dtype.kind not in "iu":
        raise TypeError(f"{name} must be integers or a boolean mask; got dtype {a.dtype}")
    a = a.reshape(-1)
    if a.size == 0:
        raise ValueError(f"{name} must select at least one atom")
    if a.dtype.kind == "i" and a.min() < 0:
        raise ValueError(f"{name} must be nonnegative; got {a.min()}")
    if a.max() >= atoms:
        raise ValueError(f"{name} must be below the number of atoms, {atoms}; got {a.max()}")
    return _np.ascontiguousarray(a, dtype=_np.uintp)


def _weights(weights, n):
    if weights is None:
        return None
    w = _np.ascontiguousarray(_real_array(weights, "weights", single=False))
    if w.shape != (n,):
        raise ValueError(f"weights must have shape ({n},), one per fitted atom; got shape {w.shape}")
    return w


def _output(out, shape, dtype, name):
    if out is None:
        return _np.empty(shape, dtype)
    if not isinstance(out, _np.ndarray) or out.shape != shape or out.dtype != dtype:
        raise ValueError(f"{name} must be an ndarray of shape {shape} and dtype {_np.dtype(dtype).name}")
    if not out.flags.writeable:
        raise ValueError(f"{name} is not writeable")
    return out


def rmsd(X, reference, weights=None, *, atom_indices=None, threads=None):
    """The least RMSD of every frame to a reference after the optimal
    superposition (rotation and translation of the frame).

    Parameters
    ----------
    X : array_like, shape (F, N, 3)
        The frames, float32 or float64, any strides.
    reference : array_like, shape (N, 3)
        The reference's atoms.
    weights : array_like, shape (n,), optional
        One nonnegative weight per fitted atom (n = len(atom_indices), else N).
    atom_indices : array_like of int, or boolean mask of shape (N,), optional
        The atoms fitted and measured (default: all), in frames and reference.
    threads : int or None, optional
        An upper bound on the threads (None: ``MAXTRACE_NUM_THREADS``, else one
        per usable CPU); the results are the same bits for every count.

    Returns
    -------
    ndarray of float64, shape (F,)
        ``sqrt(min over R, t of sum_k w_k ||R x_k + t - r_k||**2 / sum_k w_k)``
        for each frame; NaN for a frame with a NaN or infinite fitted coordinate.

    Examples
    --------
    >>> import numpy as np, maxtrace
    >>> ref = np.array([[0.0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]])
    >>> X = np.stack([ref + 5.0, ref @ np.diag([1.0, -1, -1]).T])
    >>> maxtrace.rmsd(X.astype(np.float32), ref)
    array([0., 0.])
    """
    if _is_dask(X) or _is_dask(reference):
        x, r = _lazy_operands(X, reference)
        if r.shape[0] != x.shape[1]:
            raise ValueError(f"reference must have the frames' {x.shape[1]} atoms; got {r.shape[0]}")
        return _lazy(rmsd, "(n,3),(n,3)->()", (x, r), (_np.float64,), threads, None, weights=weights,
                     atom_indices=atom_indices)
    nthreads = _threads(threads)
    x = _frames(X, "X")
    r = _reference(reference)
    if r.shape[0] != x.shape[1]:
        raise ValueError(f"reference must have the frames' {x.shape[1]} atoms; got {r.shape[0]}")
    idx = _indices(atom_indices, x.shape[1], "atom_indices")
    w = _weights(weights, x.shape[1] if idx is None else idx.size)
    out = _np.empty(x.shape[0])
    if x.shape[0]:
        _core.trajectory_rmsd(x, r, w, idx, out, nthreads)
    return out


def rmsd_matrix(X, Y=None, weights=None, *, atom_indices=None, threads=None):
    """The least RMSD between every pair of frames: of X against itself
    (F, F), symmetric bit for bit with a zero diagonal and each pair computed
    once, or of X against the frames of Y (F, G).

    The parameters are those of ``rmsd``; Y, when given, has X's atoms (and is
    converted to X's dtype when they differ: float64 unless both are float32).

    Returns
    -------
    ndarray of float64, shape (F, F) or (F, G)
    """
    nthreads = _threads(threads)
    x = _frames(X, "X")
    y = None
    if Y is not None:
        y = _frames(Y, "Y")
        if y.shape[1] != x.shape[1]:
            raise ValueError(f"Y must have the {x.shape[1]} atoms of X; got {y.shape[1]}")
        if y.dtype != x.dtype:
            x, y = x.astype(_np.float64), y.astype(_np.float64)
    idx = _indices(atom_indices, x.shape[1], "atom_indices")
    w = _weights(weights, x.shape[1] if idx is None else idx.size)
    G = x.shape[0] if y is None else y.shape[0]
    out = _np.empty((x.shape[0], G))
    if out.size:
        _core.trajectory_rmsd_matrix(x, y, w, idx, out, nthreads)
    return out


def superpose(X, reference, weights=None, *, atom_indices=None, reference_indices=None, out=None, inplace=False,
              scaling=False, threads=None):
    """Fits every frame onto the reference on the selected atoms and moves
    the whole frame: atom x goes to ``R @ x + t`` (``s R @ x + t`` with a scale).

    Parameters
    ----------
    X : array_like, shape (F, N, 3)
        The frames, float32 or float64, any strides.
    reference : array_like, shape (M, 3)
        The reference's atoms.
    weights : array_like, shape (n,), optional
        One nonnegative weight per fitted atom.
    atom_indices : array_like of int, or boolean mask of shape (N,), optional
        The frames' atoms fitted (default: all).
    reference_indices : array_like of int, or boolean mask of shape (M,), optional
        The reference's atoms they are fitted onto, in the same order
        (default: atom_indices, or all atoms; M must then be N).
    out : ndarray, optional
        Where to write the moved frames: X's shape and dtype (float32 for
        float32 frames, else float64), any strides.
    inplace : bool, optional
        Write the moved frames into X itself (a writeable float32 or float64
        ndarray), which is returned.
    scaling : bool, optional
        Fit a similarity: the rotation, the translation and one scale s per
        frame (Umeyama's fit, as ``maxtrace.align`` fits a rotation; Eigen's
        ``umeyama(src, dst, true)``), and return the scales as well.
    threads : int or None, optional
        As for ``rmsd``.

    Returns
    -------
    moved : ndarray, shape (F, N, 3)
        The moved frames, computed in double precision and rounded once.
    R : ndarray of float64, shape (F, 3, 3)
        The rotations (``moved ~ X @ R.transpose(0, 2, 1) + t[:, None]``).
    t : ndarray of float64, shape (F, 3)
        The translations.
    rmsd : ndarray of float64, shape (F,)
        The RMSD of the fitted atoms after the fit.
    scale : ndarray of float64, shape (F,)
        With ``scaling=True`` only: the scales.
    """
    if _is_dask(X) or _is_dask(reference):
        if inplace:
            raise TypeError("inplace=True needs X to be a float32 or float64 ndarray, not a dask array")
        x, r = _lazy_operands(X, reference)
        dtype = x.dtype if x.dtype in (_np.float32, _np.float64) else _np.float64
        signature = "(n,3),(m,3)->(n,3),(3,3),(3),()" + (",()" if scaling else "")
        return _lazy(superpose, signature, (x, r), (dtype,) + (_np.float64,) * (4 if scaling else 3), threads,
                     out, weights=weights, atom_indices=atom_indices, reference_indices=reference_indices,
                     scaling=scaling)
    nthreads = _threads(threads)
    if inplace:
        if out is not None:
            raise ValueError("give out or inplace=True, not both")
        if not isinstance(X, _np.ndarray) or X.dtype not in (_np.float32, _np.float64):
            raise TypeError("inplace=True needs X to be a float32 or float64 ndarray")
        if not X.flags.writeable:
            raise ValueError("inplace=True needs X to be writeable")
    x = _frames(X, "X")
    if inplace and x is not X:
        raise ValueError("inplace=True needs X's strides to be whole elements")
    r = _reference(reference)
    idx = _indices(atom_indices, x.shape[1], "atom_indices")
    ridx = _indices(reference_indices, r.shape[0], "reference_indices")
    if idx is not None and ridx is not None and idx.size != ridx.size:
        raise ValueError(f"atom_indices selects {idx.size} atoms and reference_indices {ridx.size}")
    if idx is None and ridx is None and r.shape[0] != x.shape[1]:
        raise ValueError(f"reference must have the frames' {x.shape[1]} atoms without indices; got {r.shape[0]}")
    if idx is None and ridx is not None and ridx.size != x.shape[1]:
        raise ValueError(f"reference_indices must select the frames' {x.shape[1]} atoms; got {ridx.size}")
    if idx is not None and ridx is None and r.shape[0] != x.shape[1]:
        raise ValueError("reference_indices is needed when the reference has other atoms than the frames")
    n = x.shape[1] if idx is None else idx.size
    w = _weights(weights, n)
    F = x.shape[0]
    moved = X if inplace else _output(out, x.shape, x.dtype, "out")
    R = _np.empty((F, 3, 3))
    t = _np.empty((F, 3))
    e = _np.empty(F)
    s = _np.empty(F) if scaling else None
    if F:
        _core.trajectory_superpose(x, r, w, idx, ridx, moved, R, t, e, s, nthreads)
    # The library's rotations are column-major.
    result = moved, _np.ascontiguousarray(R.transpose(0, 2, 1)), t, e
    return result + (s,) if scaling else result
