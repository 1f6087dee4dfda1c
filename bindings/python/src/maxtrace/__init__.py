"""maxtrace: the rotation R that maximises trace(R @ A) for real 3x3 matrices.

R is orthogonal with det R = +1 and maximises
``trace(R @ A) = sum_ij R[i, j] * A[j, i]``; equivalently it is the rotation
nearest to ``A.T`` in the Frobenius norm (the orthogonal polar factor of
``A.T`` with its sign fixed), the core of Kabsch alignment, Wahba's problem
and the polar decomposition.

Functions
---------
(``maxtrace.ufunc`` holds the same routines as generalised ufuncs.)

solve(A, method=0, maxit=50)
    The library's solver: R and a status that says how R was found, bit for
    bit the results of the C++ library.
optimal_rotation(A)
    The exact route: R to machine precision at every scale.
nearest_rotation(M)
    The rotation nearest to M: ``optimal_rotation(M.T)``.
align(P, Q, weights=None)
    Point-set alignment: the rotation and translation that carry the points
    P onto Q with the least weighted sum of squared distances.

Conventions
-----------
Matrices follow NumPy's indexing: ``A[..., i, j]`` is element (i, j) of a
matrix, whatever the memory layout of the array (C or Fortran order, strided
and broadcast views, read without a copy). A stack of shape (..., 3, 3) is
solved matrix by matrix in C++, over threads, with the GIL released;
``threads=None`` uses the environment variable ``MAXTRACE_NUM_THREADS`` or
else one thread per usable CPU. Every stacked function takes ``out=``, as
NumPy's functions do. Inputs are never modified; outputs that overlap each
other are refused (an output may be an input).

Each function is a thin wrapper over a NumPy generalised ufunc of
`maxtrace.ufunc` (real ``numpy.ufunc`` objects, with broadcasting, ``out=``,
``axes=``, ``dtype=`` and ``__array_ufunc__`` dispatch from NumPy itself),
adding the checks and conversions described here, ``threads=`` and dask:
given a dask array, a function returns a lazy dask array computed block by
block on the workers. The functions themselves also work under
``dask.array.apply_gufunc`` (signature ``"(i,j)->(i,j)"``, give
``output_dtypes``) and ``xarray.apply_ufunc``.

A long call is interruptible: Ctrl-C (any signal whose handler raises) ends
it within milliseconds, with every thread stopped, and the exception is
raised instead of a result (an ``out=`` array may then hold some results).

Dtypes: float32 input gives float32 results (the single-precision route for
the rotations, double precision rounded to float32 for `solve` and `align`);
float64 is used as it is. Anything else is converted to float64 when float64
holds every value exactly, and refused otherwise with a ValueError naming the
first value it cannot hold, and the nearest float64 (convert it yourself with
``numpy.asarray(A, dtype=float)`` to accept rounding to nearest): integers
(any size, also Python ints beyond 2**63), booleans, float16, longdouble,
``fractions.Fraction``, ``decimal.Decimal``. Complex, string, date and other
non-numeric input is a TypeError, and so is a masked array (its mask would be
lost; pass ``A.filled(value)``).
"""

import numbers as _numbers
import operator as _operator
from importlib import metadata as _metadata

import numpy as _np

from . import _core
from . import ufunc

__all__ = [
    "solve", "optimal_rotation", "nearest_rotation", "align",
    "optimal_rotation_jvp", "optimal_rotation_vjp", "optimal_rotation_hvp", "optimal_rotation_condition", "ufunc",
    "rmsd", "rmsd_matrix", "superpose",
]

try:  # the version of the library, taken from its CMake project by setup.py
    __version__ = _metadata.version("maxtrace")
except _metadata.PackageNotFoundError:  # imported from a source tree
    __version__ = "unknown"

_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1
_EXACT_INTEGERS = 2**53  # every integer of at most this magnitude is a float64
_F64, _F32 = _np.dtype(_np.float64), _np.dtype(_np.float32)

_NOT_NUMBERS = {
    "U": "strings", "S": "bytes", "M": "datetimes", "m": "time differences", "V": "structured or raw data",
}


def _where(name, a, index):
    return f"{name}[{', '.join(map(str, index))}]" if a.ndim else name


def _inexact(name, a, index, value, nearest):
    return ValueError(
        f"{_where(name, a, index)} = {value!r} is not a float64 (the nearest is {nearest!r}); "
        f"round it first, e.g. with numpy.asarray({name}, dtype=float), to accept the rounding"
    )


def _exact_integers(a, name):
    """An int64 or uint64 array as float64, refused unless every value is exact."""
    big = (a > _EXACT_INTEGERS) if a.dtype.kind == "u" else ((a > _EXACT_INTEGERS) | (a < -_EXACT_INTEGERS))
    f = a.astype(_np.float64)
    for index in zip(*_np.nonzero(big)):
        if int(f[index]) != int(a[index]):
            raise _inexact(name, a, index, int(a[index]), float(f[index]))
    return f


def _exact_long_doubles(a, name):
    """A longdouble array as float64, refused unless every value is exact."""
    f = a.astype(_np.float64)
    differs = (f != a) & ~(_np.isnan(a))
    if _np.any(differs):
        index = tuple(int(i[0]) for i in _np.nonzero(differs))
        raise _inexact(name, a, index, a[index], float(f[index]))
    return f


def _exact_objects(a, name):
    """An array of Python objects as float64: each a real number that float64
    holds exactly (ints of any size, Fraction, Decimal, NumPy scalars...),
    else an error that names the element and says what is wrong with it."""
    f = _np.empty(a.shape, dtype=_np.float64)
    for index, value in _np.ndenumerate(a):
        where = _where(name, a, index)
        if isinstance(value, (complex, _np.complexfloating)):
            raise TypeError(f"{name} must be real; {where} is the complex number {value!r}")
        if isinstance(value, (str, bytes)) or not isinstance(value, (_numbers.Number, _np.generic)):
            raise TypeError(f"{name} must hold real numbers; {where} is {type(value).__name__} {value!r}")
        try:
            x = float(value)
        except OverflowError:
            raise ValueError(f"{where} = {value!r} is beyond the range of float64") from None
        except (TypeError, ValueError) as error:
            raise TypeError(f"{name} must hold real numbers; {where} = {value!r} is not one ({error})") from None
        if x != value and not (x != x and value != value):  # exact comparisons; NaN matches NaN
            raise _inexact(name, a, index, value, x)
        f[index] = x
    return f


def _real_array(x, name, single=True):
    """x as an ndarray of float64, or of float32 when x is float32 and single
    is true: a view where possible, an exact conversion otherwise, and an
    error that says what is wrong for anything float64 cannot hold as given."""
    if isinstance(x, _np.ma.MaskedArray):
        raise TypeError(
            f"{name} is a masked array, and maxtrace has no use for a mask: pass {name}.filled(value) "
            f"or {name}.data to say which values to solve"
        )
    try:
        a = _np.asarray(x)
    except ValueError as error:  # ragged nested sequences
        raise ValueError(f"{name} is not a regular array of numbers: {error}") from None
    kind, size = a.dtype.kind, a.dtype.itemsize
    if not a.dtype.isnative:
        a = a.astype(a.dtype.newbyteorder("="))
    if kind == "f":
        if size == 4 and single:
            return a
        return a.astype(_np.float64, copy=False) if size <= 8 else _exact_long_doubles(a, name)
    if kind in "iu" and size == 8 and a.size:
        return _exact_integers(a, name)
    if kind in "biu":
        return a.astype(_np.float64)
    if kind == "c":
        raise TypeError(f"{name} must be real; got complex values (dtype {a.dtype})")
    if kind == "O":
        return _exact_objects(a, name)
    raise TypeError(f"{name} must hold real numbers; got {_NOT_NUMBERS.get(kind, 'dtype ' + str(a.dtype))}")


def _check_matrix_shape(name, a):
    if a.ndim < 2 or a.shape[-2:] != (3, 3):
        raise ValueError(f"{name} must have shape (3, 3) or (..., 3, 3); got shape {a.shape}")


def _out_tuple(out, count, name="out"):
    if out is None:
        return (None,) * count
    if not isinstance(out, tuple) or len(out) != count:
        raise TypeError(f"{name} must be a tuple of {count} arrays (or None in place of one); got {type(out).__name__}")
    return out


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, (bool, _np.bool_)):
        raise TypeError("threads must be an integer or None; got bool")
    try:
        count = _operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be an integer or None; got {type(threads).__name__}") from None
    if count < 1 or count > 2**16:
        raise ValueError(f"threads must be None or a count from 1 to 65536; got {count}")
    return count


def _c_int(value, name):
    if isinstance(value, (bool, _np.bool_)):
        raise TypeError(f"{name} must be an integer; got bool")
    try:
        v = _operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer; got {type(value).__name__}") from None
    if not _INT_MIN <= v <= _INT_MAX:
        raise ValueError(f"{name} must fit in a C int; got {v}")
    return v


def _real(x, name, single=True):
    """x as _real_array gives it, at once for a float64 (or float32) ndarray."""
    if type(x) is _np.ndarray and (x.dtype is _F64 or (single and x.dtype is _F32)):
        return x
    return _real_array(x, name, single)


def _is_dask(x):
    return hasattr(x, "__dask_graph__") and type(x).__module__.split(".", 1)[0] == "dask"


def _lazy(function, signature, arrays, dtypes, threads, out, **keywords):
    """function over the blocks of dask arrays (each block checked and solved
    by the NumPy path), as a lazy dask array or a tuple of them."""
    import dask.array as da

    if out is not None:
        raise TypeError("out= takes NumPy arrays; a dask array's result is a new lazy dask array")
    _threads(threads)  # refused now, not at compute time

    def block(*blocks):
        return function(*blocks, threads=threads, **keywords)

    return da.apply_gufunc(block, signature, *arrays, output_dtypes=dtypes, allow_rechunk=True,
                           vectorize=False)


def _result_dtype(*arrays):
    """float32 when every operand is, else float64 (the routines compute in
    double precision and round)."""
    return _F32 if all(a.dtype == _F32 for a in arrays) else _F64


def _check_out(out, name, shape, dtype):
    if not isinstance(out, _np.ndarray) or isinstance(out, _np.ma.MaskedArray):
        raise TypeError(f"{name} must be a NumPy array; got {type(out).__name__}")
    if out.shape != shape or out.dtype != dtype:
        raise ValueError(f"{name} must have shape {shape} and dtype {_np.dtype(dtype)}; got {out.shape} and {out.dtype}")
    if not out.flags.writeable:
        raise ValueError(f"{name} is read-only")


def _outputs(out, shapes, dtypes):
    """out= checked: each array of its result's shape and dtype, and no two
    overlapping (an output may still be an input: NumPy copies the input)."""
    names = ["out"] if len(shapes) == 1 else [f"out[{k}]" for k in range(len(shapes))]
    given = (out,) if len(shapes) == 1 else _out_tuple(out, len(shapes))
    for o, name, shape, dtype in zip(given, names, shapes, dtypes):
        if o is not None:
            _check_out(o, name, shape, dtype)
    for i in range(len(given)):
        for j in range(i + 1, len(given)):
            x, y = given[i], given[j]
            if x is not None and y is not None and _np.may_share_memory(x, y) and _np.shares_memory(x, y):
                raise ValueError(f"{names[i]} and {names[j]} overlap; the outputs must be separate arrays")
    return given


def _batch(name_a, a, name_b, b, core=2):
    """The broadcast shape of two operands' stacks (all but their core axes)."""
    try:
        return _np.broadcast_shapes(a.shape[:-core], b.shape[:-core])
    except ValueError:
        raise ValueError(
            f"the leading dimensions of {name_a} {a.shape[:-core]} and {name_b} {b.shape[:-core]}"
            " do not broadcast"
        ) from None


def _with_threads(threads, routine, *args, **keywords):
    """routine(*args), a ufunc, with the library's thread bound set for this thread."""
    if threads is None:
        return routine(*args, **keywords)
    previous = _core.set_threads(_threads(threads))
    try:
        return routine(*args, **keywords)
    finally:
        _core.set_threads(previous)


def _deliver(results, given, dtype):
    """The ufunc's float64 results, rounded to float32 where that is the
    result dtype and no out= array took them already."""
    if dtype is _F64:
        return results
    return tuple(r if o is not None else r.astype(dtype) for r, o in zip(results, given))


def solve(A, method=0, maxit=50, *, out=None, threads=None):
    """Rotation maximising trace(R @ A), with the library's status.

    The library's solver: a closed form for symmetric A, else a Newton
    iteration on the Gibbs vector (or, with ``method=1``, the singular-value
    path), each result checked and replaced by the nearest rotation to A.T
    when it fails the check. R and info are bit for bit those of the C++
    function ``maxtrace::solve`` for the same matrix.

    Parameters
    ----------
    A : array_like, shape (3, 3) or (..., 3, 3)
        Real matrices, ``A[..., i, j]`` being element (i, j), in any memory
        layout. See the package's Conventions for the dtypes taken.
    method : int, optional
        1: the singular-value path only; any other value (default 0): the
        Newton iteration first.
    maxit : int, optional
        Limit on the Newton iteration's residual evaluations (default 50;
        values <= 0 act as 1).
    out : tuple (R, info), optional
        Arrays to write the results into (keyword only), each of the result's
        shape and dtype, any memory layout, or None in place of one; they are
        returned.
    threads : int or None, optional
        Threads for a stack (keyword only). None: ``MAXTRACE_NUM_THREADS``,
        else one per usable CPU.

    Returns
    -------
    R : ndarray, shape of A
        The rotations, float32 for float32 A (computed in double precision
        and rounded), else float64. All NaN for a matrix with a NaN or
        infinite entry.
    info : numpy.intc or ndarray of numpy.intc, shape ``A.shape[:-2]``
        The status: 0 when A is symmetric within 1e-5 or ``method=1``; k >= 1
        when the Newton iteration converged at its k-th residual evaluation;
        -10 when R comes from the singular-value path after the Newton
        iteration gave up or was outdone.

    Raises
    ------
    ValueError
        If A does not have shape (3, 3) or (..., 3, 3), or method, maxit or
        threads is out of range.
    TypeError
        If A is complex or not numeric, or method, maxit or threads is not an
        integer.

    See Also
    --------
    optimal_rotation : the exact route, without a status.

    Examples
    --------
    A is the transpose of a quarter-turn about the third axis, so the best
    rotation is that quarter-turn:

    >>> import numpy as np
    >>> import maxtrace
    >>> A = np.array([[0, 1, 0], [-1, 0, 0], [0, 0, 1]])
    >>> R, info = maxtrace.solve(A, method=1)
    >>> np.round(R, 12) + 0.0
    array([[ 0., -1.,  0.],
           [ 1.,  0.,  0.],
           [ 0.,  0.,  1.]])
    >>> int(info)
    0
    >>> R, info = maxtrace.solve(np.stack([A, A.T, np.eye(3)]))
    >>> R.shape, info.shape
    ((3, 3, 3), (3,))
    """
    method = _c_int(method, "method")
    maxit = _c_int(maxit, "maxit")
    if out is None and threads is None:
        one = _core.solve_of_one(A, method, maxit)  # one float64 3x3 ndarray: the short path
        if one is not None:
            return one[0], _np.intc(one[1])
    if _is_dask(A):
        _check_matrix_shape("A", A)
        dtype = _F32 if A.dtype == _F32 else _F64
        return _lazy(solve, "(i,j)->(i,j),()", (A,), (dtype, _np.intc), threads, out, method=method,
                     maxit=maxit)
    a = _real(A, "A")
    _check_matrix_shape("A", a)
    dtype = a.dtype
    batch = a.shape[:-2]
    given = (None, None) if out is None else _outputs(out, (batch + (3, 3), batch), (dtype, _np.intc))
    R, info = _with_threads(threads, ufunc.solve, a, method, maxit, out=given)
    return (R if given[0] is not None or dtype is _F64 else R.astype(dtype)), info


def optimal_rotation(A, *, out=None, threads=None):
    """The rotation maximising trace(R @ A), to machine precision (the exact route).

    R is the rotation nearest to ``A.T`` in the Frobenius norm; for the
    rotation nearest to A itself, see `nearest_rotation`. There is no status
    and no tolerance: the result is accurate at every scale of A.

    Parameters
    ----------
    A : array_like, shape (3, 3) or (..., 3, 3)
        Real matrices, ``A[..., i, j]`` being element (i, j), in any memory
        layout. See the package's Conventions for the dtypes taken.
    out : ndarray, optional
        An array to write the rotations into (keyword only): of A's shape and
        of the result's dtype, any memory layout, A itself allowed. It is
        returned.
    threads : int or None, optional
        Threads for a stack (keyword only). None: ``MAXTRACE_NUM_THREADS``,
        else one per usable CPU.

    Returns
    -------
    R : ndarray, shape of A
        The rotations: float32 for float32 A (the single-precision route),
        else float64. All NaN for a matrix with a NaN or infinite entry.

    Raises
    ------
    ValueError
        If A does not have shape (3, 3) or (..., 3, 3), or threads is out of
        range.
    TypeError
        If A is complex or not numeric.

    See Also
    --------
    nearest_rotation : the rotation nearest to M, ``optimal_rotation(M.T)``.
    solve : the library's solver, with a status.

    Examples
    --------
    The orthogonal polar factor of ``A.T``: for A = diag(2, 3, 4) times a
    rotation's transpose, R is that rotation.

    >>> import numpy as np
    >>> import maxtrace
    >>> G = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    >>> A = np.diag([2.0, 3.0, 4.0]) @ G.T
    >>> R = maxtrace.optimal_rotation(A)
    >>> bool(np.allclose(R, G, atol=1e-14))
    True
    >>> maxtrace.optimal_rotation(np.zeros((5, 4, 3, 3))).shape
    (5, 4, 3, 3)
    """
    if out is None and threads is None:
        R = _core.optimal_rotation_of_one(A)  # one float64 3x3 ndarray: the short path
        if R is not None:
            return R
    return _rotation(optimal_rotation, ufunc.optimal_rotation, A, "A", out, threads)


def _rotation(function, routine, A, name, out, threads):
    if _is_dask(A):
        _check_matrix_shape(name, A)
        return _lazy(function, "(i,j)->(i,j)", (A,), _F32 if A.dtype == _F32 else _F64, threads, out)
    a = _real(A, name)
    _check_matrix_shape(name, a)
    if out is not None:
        _outputs(out, (a.shape,), (a.dtype,))
    return _with_threads(threads, routine, a, out=out)


def nearest_rotation(M, *, out=None, threads=None):
    """The rotation nearest to M in the Frobenius norm (the exact route).

    The orthogonal polar factor of M with its sign fixed so that det R = +1
    (``scipy.linalg.polar(M)[0]`` when det M > 0), the matrix that
    ``scipy.spatial.transform.Rotation.from_matrix`` approximates:
    ``optimal_rotation(M.T)`` (the transpose of the last two axes of a stack),
    with no copy made for the transpose.

    Parameters
    ----------
    M : array_like, shape (3, 3) or (..., 3, 3)
        Real matrices, as for `optimal_rotation`.
    out : ndarray, optional
        As for `optimal_rotation`.
    threads : int or None, optional
        As for `optimal_rotation`.

    Returns
    -------
    R : ndarray, shape of M
        The rotations: float32 for float32 M, else float64. All NaN for a
        matrix with a NaN or infinite entry.

    See Also
    --------
    optimal_rotation : the rotation maximising trace(R @ A), nearest to A.T.

    Examples
    --------
    >>> import numpy as np
    >>> import maxtrace
    >>> G = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    >>> R = maxtrace.nearest_rotation(G @ np.diag([2.0, 3.0, 4.0]))
    >>> bool(np.allclose(R, G, atol=1e-14))
    True
    """
    return _rotation(nearest_rotation, ufunc.nearest_rotation, M, "M", out, threads)


def _point_sets(X, name):
    x = _real(X, name)
    if x.ndim < 2 or x.shape[-1] != 3:
        raise ValueError(f"{name} must have shape (n, 3) or (..., n, 3), points as rows; got shape {x.shape}")
    return x


def align(P, Q, weights=None, *, out=None, threads=None):
    """Rotation and translation that carry the points P onto the points Q.

    R (a rotation) and t minimise ``sum_k w_k * ||R @ p_k + t - q_k||**2``:
    R maximises ``trace(R @ H)`` for the weighted correlation about the
    weighted centroids, ``H = sum_k w_k (p_k - p_bar)(q_k - q_bar)^T``
    (computed with the exact route), and ``t = q_bar - R @ p_bar``. The
    centroids, H and the residuals are summed with compensation, so clouds far
    from the origin keep their accuracy. This is Kabsch's algorithm with
    weights; ``Q ~ P @ R.T + t``.

    Parameters
    ----------
    P, Q : array_like, shape (n, 3) or (..., n, 3)
        The point sets, one point per row, n >= 1. Leading dimensions are a
        stack of independent problems; they broadcast against each other.
    weights : array_like, shape (n,) or (..., n), optional
        Nonnegative weights, not all zero in any set (default: all equal).
        Only their ratios matter. Leading dimensions broadcast too.
    out : tuple (R, t, rmsd), optional
        Arrays to write the results into (keyword only), each of the result's
        shape and dtype, any memory layout, or None in place of one; they are
        returned.
    threads : int or None, optional
        Threads for a stack (keyword only). None: ``MAXTRACE_NUM_THREADS``,
        else one per usable CPU.

    Returns
    -------
    R : ndarray, shape (..., 3, 3)
        The rotations: float32 when P and Q are both float32 (computed in
        double precision and rounded), else float64; t and rmsd likewise.
    t : ndarray, shape (..., 3)
        The translations.
    rmsd : numpy.float64 or ndarray, shape (...)
        ``sqrt(sum_k w_k ||R @ p_k + t - q_k||**2 / sum_k w_k)``.

    A set with a NaN or infinite coordinate gives R, t and rmsd all NaN.

    Raises
    ------
    ValueError
        If P or Q does not have shape (..., n, 3), their numbers of points
        differ or are zero, their leading dimensions do not broadcast, or the
        weights have the wrong length or are negative, NaN, infinite or all
        zero.
    TypeError
        If P, Q or the weights are complex or not numeric.

    Examples
    --------
    >>> import numpy as np
    >>> import maxtrace
    >>> P = np.array([[0.0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]])
    >>> G = np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])  # quarter-turn
    >>> Q = P @ G.T + [1.0, 2.0, 3.0]
    >>> R, t, rmsd = maxtrace.align(P, Q)
    >>> bool(np.allclose(R, G)), bool(np.allclose(t, [1, 2, 3])), bool(rmsd < 1e-14)
    (True, True, True)
    """
    if any(_is_dask(x) for x in (P, Q, weights)):
        return _align_lazily(P, Q, weights, out, threads)
    p = _point_sets(P, "P")
    q = _point_sets(Q, "Q")
    n = p.shape[-2]
    if q.shape[-2] != n:
        raise ValueError(f"P and Q must have the same number of points; got {n} and {q.shape[-2]}")
    if n == 0:
        raise ValueError("P and Q must have at least one point; got n = 0")
    operands = (p, q)
    if weights is not None:
        w = _real(weights, "weights", single=False)
        if w.ndim < 1 or w.shape[-1] != n:
            raise ValueError(f"weights must have shape (n,) or (..., n) with n = {n}; got shape {w.shape}")
        operands = (p, q, w)
    dtype = _result_dtype(p, q)
    if out is None:
        given = (None,) * 3
    else:
        batch = _align_batch(operands)
        given = _outputs(out, (batch + (3, 3), batch + (3,), batch), (dtype,) * 3)
    routine = ufunc.align if weights is not None else ufunc.align_unweighted
    try:
        results = _with_threads(threads, routine, *operands, out=given)
    except ValueError:
        _align_batch(operands)  # the message that names the operands, when they do not broadcast
        raise
    return _deliver(results, given, dtype)


def _align_batch(operands):
    """The broadcast shape of the stacks of P, Q and the weights."""
    batch = _batch("P", operands[0], "Q", operands[1])
    if len(operands) == 3:
        w = operands[2]
        try:
            batch = _np.broadcast_shapes(batch, w.shape[:-1])
        except ValueError:
            raise ValueError(
                f"the leading dimensions of weights {w.shape[:-1]} do not broadcast with those of P and Q {batch}"
            ) from None
    return batch


def _align_lazily(P, Q, weights, out, threads):
    import dask.array as da

    p, q = (x if _is_dask(x) else _point_sets(x, name) for x, name in ((P, "P"), (Q, "Q")))
    for x, name in ((p, "P"), (q, "Q")):
        if x.ndim < 2 or x.shape[-1] != 3:
            raise ValueError(f"{name} must have shape (n, 3) or (..., n, 3), points as rows; got shape {x.shape}")
    dtype = _F32 if p.dtype == q.dtype == _F32 else _F64
    if weights is None:
        return _lazy(align, "(n,d),(n,d)->(d,d),(d),()", (p, q), (dtype,) * 3, threads, out)
    w = weights if _is_dask(weights) else da.asarray(_real(weights, "weights", single=False))
    return _lazy(align, "(n,d),(n,d),(n)->(d,d),(d),()", (p, q, w), (dtype,) * 3, threads, out)


# --- The derivative of optimal_rotation ---------------------------------------


def _stacks_batch(named):
    """The broadcast shape of the (name, operand) pairs' stacks of matrices."""
    batch = _batch(named[0][0], named[0][1], named[1][0], named[1][1])
    for name, v in named[2:]:
        try:
            batch = _np.broadcast_shapes(batch, v.shape[:-2])
        except ValueError:
            others = " and ".join(n for n, _ in named[: named.index((name, v))])
            raise ValueError(
                f"the leading dimensions of {name} {v.shape[:-2]} do not broadcast with those of {others} {batch}"
            ) from None
    return batch


def _derivative(function, routine, named, count, out, threads):
    """routine (a ufunc) on the (name, operand) pairs, A first, with count
    outputs: checked, threads=, out= and dask arrays as the package takes them."""
    values = [v for _, v in named]
    names = [n for n, _ in named]
    if any(_is_dask(v) for v in values):
        import dask.array as da

        arrays = [v if _is_dask(v) else da.asarray(_real(v, name)) for name, v in named]
        for name, v in zip(names, arrays):
            _check_matrix_shape(name, v)
        signature = ",".join(["(i,j)"] * len(arrays)) + "->" + ",".join(["(i,j)"] * count)
        dtypes = (_result_dtype(*arrays),) * count
        return _lazy(function, signature, tuple(arrays), dtypes if count > 1 else dtypes[0], threads, out)
    arrays = [_real(v, name) for name, v in named]
    for name, v in zip(names, arrays):
        _check_matrix_shape(name, v)
    checked = list(zip(names, arrays))
    dtype = _result_dtype(*arrays)
    if out is None:
        given = (None,) * count
    else:
        given = _outputs(out, (_stacks_batch(checked) + (3, 3),) * count, (dtype,) * count)
    try:
        results = _with_threads(threads, routine, *arrays, out=given if count > 1 else given[0])
    except ValueError:
        _stacks_batch(checked)  # the message that names the operands, when they do not broadcast
        raise
    if count == 1:
        return results if dtype is _F64 or given[0] is not None else results.astype(dtype)
    return _deliver(results, given, dtype)


def optimal_rotation_jvp(A, dA, *, out=None, threads=None):
    """The rotation maximising trace(R @ A) and its derivative in the direction dA.

    ``dR = lim (R(A + h dA) - R(A)) / h``, the forward-mode derivative
    (Jacobian-vector product) of `optimal_rotation`. With ``S = R.T @ A.T``
    (symmetric at the maximiser) and ``P = trace(S) I - S``,
    ``dR = R [w]x`` where ``P w = vex(R.T @ dA.T - dA @ R)``. The eigenvalues
    of P are the pairwise sums ``s2 + d s3, s1 + d s3, s1 + s2`` of the
    singular values (d = sign det A), so the derivative is finite at repeated
    singular values (A = I, rotations), where an SVD's is not.

    Parameters
    ----------
    A : array_like, shape (3, 3) or (..., 3, 3)
        Real matrices; see the package's Conventions for the dtypes taken.
    dA : array_like, shape (3, 3) or (..., 3, 3)
        Directions, broadcast against A.
    out : tuple (R, dR), optional
        Arrays to write the results into (keyword only), as for `solve`.
    threads : int or None, optional
        Threads for a stack (keyword only), as for `optimal_rotation`.

    Returns
    -------
    R, dR : ndarray, the broadcast shape
        R is bit for bit ``optimal_rotation(A)`` in double precision. Computed
        in double precision; float32 when both inputs are float32 (rounded).
        In double precision, for every direction, wherever kappa <= 1e13
        (kappa from `optimal_rotation_condition`):
        |dR - dR*| <= 1e-13 (1 + kappa)(|dR*| + (1 + kappa) |dA| / |A|)
        in the Frobenius norm against the true derivative dR* (plus
        3 * 2**-1074 where dR underflows to subnormal numbers), as for the
        C++ ``optimal_rotation_jvp``. Where the maximiser is not unique (or
        kappa is beyond about 1/eps), dR is the derivative along the turns
        that are still determined (0 at A = 0): finite for finite input.
        NaN for a matrix (or direction) with a NaN or infinite entry.

    Examples
    --------
    At A = I the maximiser is the rotation nearest to A.T, so a turn dA of A
    turns R the other way:

    >>> import numpy as np
    >>> import maxtrace
    >>> K = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 0.0]])
    >>> R, dR = maxtrace.optimal_rotation_jvp(np.eye(3), K)
    >>> bool(np.allclose(dR, -K, atol=1e-15))
    True
    """
    return _derivative(optimal_rotation_jvp, ufunc.optimal_rotation_jvp, (("A", A), ("dA", dA)), 2, out, threads)


def optimal_rotation_vjp(A, gR, *, out=None, threads=None):
    """The gradient with respect to A of ``sum(gR * optimal_rotation(A))``.

    The reverse-mode derivative (vector-Jacobian product): gA with
    ``sum(gA * dA) == sum(gR * dR)`` for every direction dA. With P as in
    `optimal_rotation_jvp`, ``P m = vex(R.T @ gR - gR.T @ R)`` and
    ``gA = (R [m]x).T``.

    Parameters
    ----------
    A : array_like, shape (3, 3) or (..., 3, 3)
        Real matrices.
    gR : array_like, shape (3, 3) or (..., 3, 3)
        Cotangents of R, broadcast against A.
    out : ndarray, optional
        An array to write gA into (keyword only), as for `optimal_rotation`.
    threads : int or None, optional
        Threads for a stack (keyword only).

    Returns
    -------
    gA : ndarray, the broadcast shape
        float64, or float32 when both inputs are. In double precision,
        for every dA, |sum(gA * dA) - sum(gR * dR*)| is at most the bound of
        `optimal_rotation_jvp` times |gR| (plus 3 * 2**-1074 |dA| where gA
        underflows); the values where the maximiser is not unique as for
        `optimal_rotation_jvp`.

    Examples
    --------
    >>> import numpy as np
    >>> import maxtrace
    >>> A, gR, dA = np.diag([3.0, 2.0, 1.0]), np.ones((3, 3)), np.triu(np.ones((3, 3)))
    >>> lhs = np.sum(maxtrace.optimal_rotation_vjp(A, gR) * dA)
    >>> rhs = np.sum(gR * maxtrace.optimal_rotation_jvp(A, dA)[1])
    >>> bool(np.isclose(lhs, rhs))
    True
    """
    return _derivative(optimal_rotation_vjp, ufunc.optimal_rotation_vjp, (("A", A), ("gR", gR)), 1, out, threads)


def optimal_rotation_hvp(A, gR, dA, *, out=None, threads=None):
    """The second derivative: the derivative along dA of ``optimal_rotation_vjp(A, gR)``.

    H is the Hessian of ``f(A) = sum(gR * optimal_rotation(A))`` applied to
    dA, symmetric: ``sum(dB * H(dA)) == sum(dA * H(dB))``. With w and m the
    turns of `optimal_rotation_jvp` and `optimal_rotation_vjp`
    (``P w = vex(R.T @ dA.T - dA @ R)``, ``P m = vex(R.T @ gR - gR.T @ R)``),
    ``dR = R [w]x`` and P differentiated once more,
    ``P dm = dg - dP m`` and ``H = (dR [m]x + R [dm]x).T``: no differences.

    Parameters
    ----------
    A : array_like, shape (3, 3) or (..., 3, 3)
        Real matrices.
    gR : array_like, shape (3, 3) or (..., 3, 3)
        Cotangents of R, broadcast against A and dA.
    dA : array_like, shape (3, 3) or (..., 3, 3)
        Directions, broadcast against A and gR.
    out : ndarray, optional
        An array to write H into (keyword only), as for `optimal_rotation`.
    threads : int or None, optional
        Threads for a stack (keyword only).

    Returns
    -------
    H : ndarray, the broadcast shape
        float64, or float32 when all three inputs are (rounded). Accurate to
        ``1e-12 (1 + kappa)**3 |gR| |dA| / |A|**2`` for kappa up to 1e6
        (`optimal_rotation_condition`). Where the maximiser is not unique,
        the pseudo-inverse over the determined turns as for
        `optimal_rotation_jvp`, H still symmetric: finite for finite input
        (0 at A = 0). NaN where an input has a NaN or infinite entry.
        ``maxtrace.ufunc.optimal_rotation_hvp`` is the generalised ufunc.

    Examples
    --------
    >>> import numpy as np
    >>> import maxtrace
    >>> A, gR = np.diag([3.0, 2.0, 1.0]), np.ones((3, 3))
    >>> dA, dB = np.triu(np.ones((3, 3))), np.tril(np.ones((3, 3)))
    >>> lhs = np.sum(dB * maxtrace.optimal_rotation_hvp(A, gR, dA))
    >>> rhs = np.sum(dA * maxtrace.optimal_rotation_hvp(A, gR, dB))
    >>> bool(np.isclose(lhs, rhs))
    True
    """
    named = (("A", A), ("gR", gR), ("dA", dA))
    return _derivative(optimal_rotation_hvp, ufunc.optimal_rotation_hvp, named, 1, out, threads)


def optimal_rotation_condition(A, *, out=None, threads=None):
    """kappa = s1 / (s2 + d s3), the condition of the maximiser of trace(R @ A).

    A change E of A moves ``optimal_rotation(A)`` by up to about
    ``kappa |E| / |A|``; d = sign(det A) (+1 when det A = 0). 1/2 for a
    rotation, +inf where the maximiser is not unique (A of rank one,
    ``-I``, ties) and at A = 0, NaN for a matrix with a NaN or infinite
    entry.

    Parameters
    ----------
    A : array_like, shape (3, 3) or (..., 3, 3)
        Real matrices.
    out : ndarray, optional
        A float64 array of shape ``A.shape[:-2]`` to write kappa into
        (keyword only); it is returned.
    threads : int or None, optional
        Threads for a stack (keyword only).

    Returns
    -------
    kappa : float or ndarray of shape A.shape[:-2]
        float64.

    Examples
    --------
    >>> import numpy as np
    >>> import maxtrace
    >>> float(maxtrace.optimal_rotation_condition(np.diag([2.0, 1.0, 1.0])))
    1.0
    """
    if _is_dask(A):
        _check_matrix_shape("A", A)
        return _lazy(optimal_rotation_condition, "(i,j)->()", (A,), _F64, threads, out)
    a = _real(A, "A", single=False)
    _check_matrix_shape("A", a)
    if out is not None:
        _outputs(out, (a.shape[:-2],), (_F64,))
    return _with_threads(threads, ufunc.optimal_rotation_condition, a, out=out)


# Trajectories (maxtrace/trajectory.py), on the helpers above.
from .trajectory import rmsd, rmsd_matrix, superpose  # noqa: E402
