# Type stubs of the compiled part of maxtrace: the generalised ufuncs (public
# as maxtrace.ufunc) and the short paths of the package's functions.
from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt

optimal_rotation: np.ufunc
nearest_rotation: np.ufunc
optimal_rotation_jvp: np.ufunc
optimal_rotation_vjp: np.ufunc
optimal_rotation_hvp: np.ufunc
optimal_rotation_condition: np.ufunc
solve: np.ufunc
align: np.ufunc
align_unweighted: np.ufunc

def optimal_rotation_of_one(A: object) -> Optional[npt.NDArray[np.float64]]: ...
def solve_of_one(A: object, method: int, maxit: int) -> Optional[Tuple[npt.NDArray[np.float64], int]]: ...
def set_threads(count: int) -> int: ...
rmsd: np.ufunc
superpose: np.ufunc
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
