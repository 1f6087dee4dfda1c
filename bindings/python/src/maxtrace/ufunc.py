"""maxtrace's routines as NumPy generalised ufuncs, for frameworks that map
ufuncs over chunked arrays (dask.array.apply_gufunc, xarray.apply_ufunc):

  rmsd       (n,3),(n,3)->()                 the least RMSD of each frame to its
                                             reference, after the optimal rotation and
                                             translation (maxtrace.rmsd's bits)
  superpose  (n,3),(n,3)->(n,3),(3,3),(3),()  each frame fitted on all its atoms and
                                             moved onto the reference, with R, t and the
                                             RMSD (maxtrace.superpose's bits; moved is
                                             float32 for float32 frames)

Loops exist for float32 and float64 (mixed inputs are computed as float64);
each loop passes its frames to the library in one call, so a dask array of
frames chunked along its first axis gives, chunk by chunk, the bits of the
single-machine call.

>>> import numpy as np, maxtrace.ufunc
>>> ref = np.array([[0.0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]])
>>> maxtrace.ufunc.rmsd(np.stack([ref + 1.0, ref]), ref)
array([0., 0.])
"""

from ._core import ufunc_rmsd as rmsd
from ._core import ufunc_superpose as superpose

__all__ = ["rmsd", "superpose"]
