% MAXTRACE_RMSD  The least RMSD of every frame of a trajectory to a reference.
%
%   rmsd = maxtrace_rmsd(X, ref)
%   rmsd = maxtrace_rmsd(X, ref, w)
%
%   X holds F frames of n points as n-by-3 pages (n-by-3-by-F, a point per
%   row, as maxtrace_align takes them), ref the reference's n points
%   (n-by-3). rmsd(f) is the least weighted root-mean-square distance
%   between frame f and ref over all rotations and translations of the
%   frame, the rmsd that maxtrace_align(X(:,:,f), ref, w) leaves, to within
%   1e-12 relative (or 1e-14 times the clouds' radius of gyration), and
%   exactly 0 for a frame equal to ref. Without w every point weighs the
%   same; only the ratios of the weights matter.
%
%   The frames are read where they lie (no copy), the sums are compensated
%   and taken relative to a point of each frame, so that a trajectory far
%   from the origin keeps its accuracy; where the short formula would lose
%   digits (a frame within about a sixteenth of the radius of gyration of
%   ref) the frame is aligned and its residuals summed.
%
%   Single in, single out: if any input is single, the frames are widened
%   to double (exactly), measured in double, and rmsd rounded once.
%
%   Inputs
%     X     real, full, double or single, n-by-3 or n-by-3-by-F (or
%           n-by-3-by-M-by-N...), n >= 1, finite; never modified
%     ref   real, full, double or single, n-by-3, finite
%     w     (optional) n weights, nonnegative, finite and not all zero
%
%   Outputs
%     rmsd  one per frame, of the page dimensions of X (1x1xF)
%
%   Errors (identifier maxtrace_rmsd:<reason>)
%     nargin, nargout  not two or three inputs / more than one output
%     notDouble, complex, sparse   X, ref or w is not a real, full double or
%                      single array
%     dimensions       X is not n-by-3 pages, or ref is not n-by-3 of its n
%     empty            no points (n = 0)
%     nonFinite        X or ref contains NaN or Inf
%     weightsSize      w does not hold n weights
%     weights          a weight is negative, NaN or Inf, or all are zero
%     outOfMemory      no room for the results
%     internal         any other failure inside the library
%
%   Example
%     ref = randn(50, 3);
%     X = ref + 0.1 * randn(50, 3, 100);
%     rmsd = squeeze(maxtrace_rmsd(X, ref));
%
%   See also MAXTRACE_ALIGN.

% This file holds the help text only; the function is the compiled module of
% the same name, which takes precedence over this file in one folder.

%!test
%! ref = [1 0 0; 0 1 0; 0 0 1; 0 0 0];
%! G = [0 -1 0; 1 0 0; 0 0 1];
%! X = cat (3, ref * G' + [1 2 3], ref);
%! assert (size (maxtrace_rmsd (X, ref)), [1 1 2]);
%! assert (all (maxtrace_rmsd (X, ref) < 1e-15));
%!test
%! X = randn (7, 3, 5);
%! ref = randn (7, 3);
%! w = rand (7, 1);
%! r = maxtrace_rmsd (X, ref, w);
%! [~, ~, r3] = maxtrace_align (X(:,:,3), ref, w);
%! assert (r(3), r3, 1e-12 * r3);
%!error <n-by-3> maxtrace_rmsd (ones (4, 2, 3), ones (4, 2))
%!error <nonnegative> maxtrace_rmsd (ones (4, 3, 2), ones (4, 3), [1 -1 1 1])
