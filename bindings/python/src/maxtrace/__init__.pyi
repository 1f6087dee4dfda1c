# Type stubs of the maxtrace package.
from typing import Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from . import ufunc as ufunc

__version__: str
__all__ = [
    "solve", "optimal_rotation", "nearest_rotation", "align",
    "optimal_rotation_jvp", "optimal_rotation_vjp", "optimal_rotation_hvp", "optimal_rotation_condition", "ufunc",
    "rmsd", "rmsd_matrix", "superpose",
]

_Float64Array = npt.NDArray[np.float64]
_Float32Array = npt.NDArray[np.float32]
_RealArray = Union[_Float64Array, _Float32Array]
_Out = Optional[npt.NDArray[np.floating]]

@overload
def optimal_rotation(A: _Float32Array, *, out: _Out = ..., threads: Optional[int] = ...) -> _Float32Array: ...
@overload
def optimal_rotation(A: npt.ArrayLike, *, out: _Out = ..., threads: Optional[int] = ...) -> _Float64Array: ...
@overload
def nearest_rotation(M: _Float32Array, *, out: _Out = ..., threads: Optional[int] = ...) -> _Float32Array: ...
@overload
def nearest_rotation(M: npt.ArrayLike, *, out: _Out = ..., threads: Optional[int] = ...) -> _Float64Array: ...
def solve(
    A: npt.ArrayLike,
    method: int = 0,
    maxit: int = 50,
    *,
    out: Optional[Tuple[_Out, Optional[npt.NDArray[np.intc]]]] = None,
    threads: Optional[int] = None,
) -> Tuple[_RealArray, Union[np.intc, npt.NDArray[np.intc]]]: ...
def align(
    P: npt.ArrayLike,
    Q: npt.ArrayLike,
    weights: Optional[npt.ArrayLike] = None,
    *,
    out: Optional[Tuple[_Out, _Out, _Out]] = None,
    threads: Optional[int] = None,
) -> Tuple[_RealArray, _RealArray, Union[np.floating, _RealArray]]: ...
def optimal_rotation_jvp(
    A: npt.ArrayLike, dA: npt.ArrayLike, *, out: Optional[Tuple[_Out, _Out]] = ..., threads: Optional[int] = ...
) -> Tuple[_RealArray, _RealArray]: ...
def optimal_rotation_vjp(
    A: npt.ArrayLike, gR: npt.ArrayLike, *, out: _Out = ..., threads: Optional[int] = ...
) -> _RealArray: ...
def optimal_rotation_hvp(
    A: npt.ArrayLike, gR: npt.ArrayLike, dA: npt.ArrayLike, *, out: _Out = ..., threads: Optional[int] = ...
) -> _RealArray: ...
def optimal_rotation_condition(
    A: npt.ArrayLike, *, out: Optional[npt.NDArray[np.float64]] = ..., threads: Optional[int] = ...
) -> Union[np.float64, npt.NDArray[np.float64]]: ...
def rmsd(
    X: npt.ArrayLike,
    reference: npt.ArrayLike,
    weights: Optional[npt.ArrayLike] = None,
    *,
    atom_indices: Optional[npt.ArrayLike] = None,
    threads: Optional[int] = None,
) -> _Float64Array: ...
def rmsd_matrix(
    X: npt.ArrayLike,
    Y: Optional[npt.ArrayLike] = None,
    weights: Optional[npt.ArrayLike] = None,
    *,
    atom_indices: Optional[npt.ArrayLike] = None,
    threads: Optional[int] = None,
) -> _Float64Array: ...
def superpose(
    X: npt.ArrayLike,
    reference: npt.ArrayLike,
    weights: Optional[npt.ArrayLike] = None,
    *,
    atom_indices: Optional[npt.ArrayLike] = None,
    reference_indices: Optional[npt.ArrayLike] = None,
    out: _Out = None,
    inplace: bool = False,
    scaling: bool = False,
    threads: Optional[int] = None,
) -> Tuple[npt.NDArray[np.floating], ...]: ...
