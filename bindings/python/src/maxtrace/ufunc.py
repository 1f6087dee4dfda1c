"""maxtrace's routines as NumPy generalised ufuncs.

Each is a ``numpy.ufunc`` with a core signature, so NumPy itself gives it
broadcasting over the leading dimensions, ``out=``, ``axes=``, ``dtype=``
and ``casting=``, copies of inputs that overlap an output, and dispatch to
``__array_ufunc__`` (a NumPy subclass or duck array is served by its own
implementation). The inner loops read every operand where it lies (C order,
Fortran order, strided or broadcast views, unaligned memory), and run the
library's stack routines on its threads: the results are bit for bit those
of the package's functions and of the C++ library. A long call stops at
Ctrl-C (KeyboardInterrupt) within about 0.1 s.

optimal_rotation : (3,3)->(3,3)
    The rotation R maximising trace(R @ A). float64 and float32 loops (the
    single-precision route).
nearest_rotation : (3,3)->(3,3)
    The rotation nearest to M: optimal_rotation of M.T. float64 and float32.
optimal_rotation_jvp : (3,3),(3,3)->(3,3),(3,3)
    R and its derivative dR in the direction dA.
optimal_rotation_vjp : (3,3),(3,3)->(3,3)
    The gradient gA of sum(gR * R) with respect to A.
optimal_rotation_hvp : (3,3),(3,3),(3,3)->(3,3)
    A, gR, dA -> H: the derivative along dA of the gradient gA (the Hessian
    of sum(gR * R) applied to dA).
optimal_rotation_condition : (3,3)->()
    kappa, the condition of the maximiser.
solve : (3,3),(),()->(3,3),()
    A, method, maxit -> R, info: the library's solver and its status (method
    and maxit are C ints, numpy.intc, one per matrix or broadcast; Python
    ints are taken as they are).
align : (n,3),(n,3),(n)->(3,3),(3),()
    P, Q, weights -> R, t, rmsd: the weighted alignment of P onto Q. Invalid
    weights raise ValueError naming the first problem with them.
align_unweighted : (n,3),(n,3)->(3,3),(3),()
    P, Q -> R, t, rmsd with equal weights.
rmsd : (n,3),(n,3)->()
    X, reference -> the least RMSD of each frame to its reference after the
    optimal rotation and translation (maxtrace.rmsd's bits). float64 and
    float32 loops (float32 widened exactly; the result float64).
superpose : (n,3),(n,3)->(n,3),(3,3),(3),()
    X, reference -> moved, R, t, rmsd: each frame fitted on all its atoms and
    moved onto the reference (maxtrace.superpose's bits; moved float32 for
    float32 frames). A trajectory chunked along its frames under dask gives,
    chunk by chunk, the bits of the single-machine call.

Every loop but the two rotations' and the trajectories' float32 ones is float64 (solve's method,
maxit and info C int): NumPy casts other inputs to it by its own rules (safe
casts, so float32 and integers are taken and give float64; an int64 method
or maxit array is refused: cast it with ``astype(numpy.intc)``). The package's
functions (maxtrace.optimal_rotation and the others) add what a ufunc cannot
take: the exact-conversion checks, errors that name the argument,
``threads=`` and lazy dask arrays. Outputs must not overlap each other.

Under dask, call ``dask.array.apply_gufunc(maxtrace.ufunc.optimal_rotation,
maxtrace.ufunc.optimal_rotation.signature, X, output_dtypes=float)`` (dask's
dispatch of a ufunc called on a dask array guesses the result's dtype by a
call on arrays of size one, which a fixed (3, 3) core refuses), or the
package's functions, which accept dask arrays.
"""

from ._core import (  # noqa: F401
    align,
    align_unweighted,
    nearest_rotation,
    optimal_rotation,
    optimal_rotation_condition,
    optimal_rotation_hvp,
    optimal_rotation_jvp,
    optimal_rotation_vjp,
    rmsd,
    solve,
    superpose,
)

__all__ = [
    "optimal_rotation", "nearest_rotation", "optimal_rotation_jvp", "optimal_rotation_vjp",
    "optimal_rotation_hvp", "optimal_rotation_condition", "solve", "align", "align_unweighted", "rmsd", "superpose",
]
