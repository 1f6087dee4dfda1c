# Type stubs of maxtrace.ufunc: generalised ufuncs.
import numpy as np

rmsd: np.ufunc
superpose: np.ufunc
