# Type stubs of maxtrace.ufunc: NumPy generalised ufuncs.
import numpy as np

optimal_rotation: np.ufunc
nearest_rotation: np.ufunc
optimal_rotation_jvp: np.ufunc
optimal_rotation_vjp: np.ufunc
optimal_rotation_hvp: np.ufunc
optimal_rotation_condition: np.ufunc
solve: np.ufunc
align: np.ufunc
align_unweighted: np.ufunc
rmsd: np.ufunc
superpose: np.ufunc
