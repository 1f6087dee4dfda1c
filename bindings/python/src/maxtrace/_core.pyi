# Type stubs of the compiled part of maxtrace (called by maxtrace/__init__.py
# with checked arrays of the library's shapes, any strides, results written
# into the arrays given).
from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt

def optimal_rotation(A: npt.NDArray[np.floating], out: npt.NDArray[np.floating], threads: int) -> None: ...
def optimal_rotation_of_one(A: object) -> Optional[npt.NDArray[np.float64]]: ...
def solve_of_one(A: object, method: int, maxit: int) -> Optional[Tuple[npt.NDArray[np.float64], int]]: ...
def library_batch(A: npt.NDArray[np.floating], R: npt.NDArray[np.floating], threads: int) -> None: ...
def solve(
    A: npt.NDArray[np.float64], method: int, maxit: int, R: npt.NDArray[np.float64], info: npt.NDArray[np.intc],
    threads: int,
) -> None: ...
def align(
    P: npt.NDArray[np.float64],
    Q: npt.NDArray[np.float64],
    weights: Optional[npt.NDArray[np.float64]],
    R: npt.NDArray[np.float64],
    t: npt.NDArray[np.float64],
    rmsd: npt.NDArray[np.float64],
    threads: int,
) -> None: ...
def derivative(
    kind: str,
    A: npt.NDArray[np.float64],
    X: npt.NDArray[np.float64],
    R: Optional[npt.NDArray[np.float64]],
    D: npt.NDArray[np.float64],
    threads: int,
) -> None: ...
def condition(A: npt.NDArray[np.float64], kappa: npt.NDArray[np.float64], threads: int) -> None: ...
def trajectory_rmsd(
    X: npt.NDArray[np.floating],
    reference: npt.NDArray[np.float64],
    weights: Optional[npt.NDArray[np.float64]],
    indices: Optional[npt.NDArray[np.uintp]],
    out: npt.NDArray[np.float64],
    threads: int,
) -> None: ...
def trajectory_rmsd_matrix(
    X: npt.NDArray[np.floating],
    Y: Optional[npt.NDArray[np.floating]],
    weights: Optional[npt.NDArray[np.float64]],
    indices: Optional[npt.NDArray[np.uintp]],
    out: npt.NDArray[np.float64],
    threads: int,
) -> None: ...
def trajectory_superpose(
    X: npt.NDArray[np.floating],
    reference: npt.NDArray[np.float64],
    weights: Optional[npt.NDArray[np.float64]],
    indices: Optional[npt.NDArray[np.uintp]],
    reference_indices: Optional[npt.NDArray[np.uintp]],
    out: npt.NDArray[np.floating],
    R: npt.NDArray[np.float64],
    t: npt.NDArray[np.float64],
    rmsd: npt.NDArray[np.float64],
    scale: Optional[npt.NDArray[np.float64]],
    threads: int,
) -> None: ...

ufunc_rmsd: np.ufunc
ufunc_superpose: np.ufunc
