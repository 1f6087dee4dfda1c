% MAXTRACE_ROTATION  The rotation that maximises trace(R*A), to machine precision.
%
%   R = maxtrace_rotation(A)
%   [R, dR] = maxtrace_rotation(A, dA)
%   [R, dR, H] = maxtrace_rotation(A, dA, gR)
%
%   For a real 3x3 matrix A, R is the rotation (R'*R = I, det(R) = +1) that
%   maximises trace(R*A): the rotation nearest to A' in the Frobenius norm,
%   the orthogonal polar factor of A' with its sign fixed so that det R = +1
%   (Kabsch alignment, Wahba's problem). Unlike QH_MEX_MAXTRACE it has no
%   tolerance and no status: it is accurate at every scale, from subnormal
%   entries to 1e300, orthogonal to a few units in the last place.
%
%   For an array of 3x3 pages, A of size 3x3xN or 3x3xPxQx..., R(:,:,k) is
%   the rotation for A(:,:,k), bit for bit what maxtrace_rotation(A(:,:,k))
%   gives; the pages are shared out over threads (MAXTRACE_NUM_THREADS, or
%   every CPU the host may use).
%
%   Single in, single out: a single A is solved by the library's
%   single-precision route, in single precision throughout: R'*R - I and
%   det(R) - 1 within 1e-6, and trace(R*A) within 2e-6*norm(A, 'fro') of
%   the largest, for every finite A.
%
%   [R, dR] = maxtrace_rotation(A, dA) also gives the derivative of R in the
%   direction dA, dR = lim (R(A + h*dA) - R(A)) / h (double pages; dA of A's
%   size), bit for bit the C++ library's optimal_rotation_jvp. With
%   S = R'*A' (symmetric at the maximiser), dR = R*[w]x where
%   (trace(S)*I - S)*w = vex(R'*dA' - dA*R); the eigenvalues of
%   trace(S)*I - S are the sums s2 + d*s3, s1 + d*s3, s1 + s2 of the singular
%   values (d = sign(det(A))), so dR is finite and exact at repeated singular
%   values (A = eye(3), rotations), where a derivative through svd divides by
%   zero. It grows like kappa = s1/(s2 + d*s3); where the maximiser is not
%   unique (rank one, -eye(3), ties) dR is the derivative along the turns
%   that are still determined, and finite.
%
%   [R, dR, H] = maxtrace_rotation(A, dA, gR) also gives the second
%   derivative: H is the derivative along dA of the gradient of
%   f(A) = sum(sum(gR .* R(A))), i.e. the Hessian of f applied to dA
%   (symmetric: sum(sum(dB .* H(dA))) = sum(sum(dA .* H(dB)))), bit for bit
%   the C++ library's optimal_rotation_hvp(A, gR, dA) page by page. It is
%   computed from the same tangent system differentiated once more, not by
%   differences, and is accurate to 1e-12*(1 + kappa)^3*norm(gR, 'fro')*
%   norm(dA, 'fro')/norm(A, 'fro')^2 for kappa up to 1e6; finite where the
%   maximiser is not unique, as dR.
%
%   Inputs
%     A   real, full, double or single array of 3x3 pages (3x3, 3x3xN,
%         3x3xPxQx..., any number of pages, none included) with finite
%         entries; never modified (double only with dA)
%     dA  optional: real, full, double array of A's size with finite entries
%     gR  optional (with dA): the cotangent of R for H, as dA
%
%   Outputs
%     R   array of A's size and class, the rotations
%     dR  (with dA) array of A's size, the derivatives
%     H   (with dA and gR) array of A's size, the second derivatives
%
%   Errors (identifier maxtrace_rotation:<reason>)
%     nargin, nargout  not one to three inputs / more outputs than inputs
%     notDouble, complex, sparse   A is not a real, full double or single array;
%                      with dA (and gR), A, dA or gR is not double (the
%                      derivatives are computed in double only, and the
%                      message says so)
%     dimensions       A's pages are not 3x3 ("Incorrect dimensions of array
%                      A: 3x3, 3x3xN or 3x3xPxQx... expected.")
%     nonFinite        A contains NaN or Inf (the message names the page, as
%                      a linear page index k of A(:,:,k))
%     outOfMemory      the module found no room for the result: it asks the
%                      C allocator for room for R twice over (Octave copies a
%                      module's outputs when the call returns) before the
%                      host allocates anything, and for its own buffers
%     internal         any other failure inside the library
%   What remains the host's: R itself and Octave's copy of it are allocated
%   by the host. Memory taken by anything else between the module's check
%   and those allocations (or the run time's thread stacks and per-thread
%   heaps) can still make them fail with the host's own error
%   (Octave:bad-alloc, or MATLAB's out-of-memory error).
%
%   Example
%     G = [0 -1 0; 1 0 0; 0 0 1];            % a quarter turn
%     A = 3 * G' + 1e-3 * randn(3);
%     R = maxtrace_rotation(A);              % close to G
%     norm(R' * R - eye(3))                  % about 1e-16
%
%   See also QH_MEX_MAXTRACE, QH_MEX_MAXTRACE_BATCH.

% This file holds the help text only; the function is the compiled module of
% the same name, which takes precedence over this file in one folder.

%!test
%! A = [0.9 -0.3 0.1; 0.35 0.8 -0.2; -0.05 0.25 1.1];
%! R = maxtrace_rotation (A);
%! assert (R' * R, eye (3), 4e-15);
%! assert (det (R), 1, 4e-15);
%! s = svd (A);
%! assert (trace (R * A), s(1) + s(2) + sign (det (A)) * s(3), 1e-14);
%!test
%! A = randn (3, 3, 10);
%! R = maxtrace_rotation (A);
%! assert (size (R), [3 3 10]);
%! assert (R(:,:,4), maxtrace_rotation (A(:,:,4)));
%!test
%! A = randn (3, 3, 4, 5);
%! R = maxtrace_rotation (A);
%! assert (size (R), [3 3 4 5]);
%! assert (R(:,:,2,3), maxtrace_rotation (A(:,:,2,3)));
%!test
%! R = maxtrace_rotation (single ([0 1 0; -1 0 0; 0 0 1] + 1e-3));
%! assert (class (R), "single");
%! assert (double (R' * R), eye (3), 1e-6);
%!error <3x3xN or 3x3xPxQx... expected> maxtrace_rotation (ones (3, 2))
%!error <NaN or Inf> maxtrace_rotation ([NaN 0 0; 0 1 0; 0 0 1])
%!test
%! ## The derivative: central differences at a dense A, and at A = eye(3)
%! ## (repeated singular values) dR = (dA' - dA)/2; pages bit for bit.
%! A = [0.9 -0.3 0.1; 0.35 0.8 -0.2; -0.05 0.25 1.1];
%! dA = [0.2 0.7 -0.1; -0.4 0.3 0.6; 0.5 -0.2 0.1];
%! [R, dR] = maxtrace_rotation (A, dA);
%! assert (R, maxtrace_rotation (A));
%! h = 1e-6;
%! fd = (maxtrace_rotation (A + h * dA) - maxtrace_rotation (A - h * dA)) / (2 * h);
%! assert (dR, fd, 1e-8);
%! [~, dI] = maxtrace_rotation (eye (3), dA);
%! assert (dI, (dA' - dA) / 2, 1e-15);
%! As = cat (3, A, eye (3), -eye (3));
%! dAs = cat (3, dA, dA, dA);
%! [Rs, dRs] = maxtrace_rotation (As, dAs);
%! assert (size (dRs), [3 3 3]);
%! assert (isequal (dRs(:,:,1), dR) && isequal (dRs(:,:,2), dI));
%! assert (all (isfinite (dRs(:))));
%!error <dA must have the size of A> maxtrace_rotation (eye (3), ones (3, 3, 2))
%!error <two outputs> [a, b, c] = maxtrace_rotation (eye (3), eye (3))
%!error <three outputs> [a, b, c, d] = maxtrace_rotation (eye (3), eye (3), eye (3))
%!error <gR must have the size of A> [a, b, c] = maxtrace_rotation (eye (3), eye (3), ones (3, 3, 2))
%!test
%! ## The second derivative: central differences of the gradient
%! ## sum(gR .* dR) over the unit directions, symmetric, pages bit for bit.
%! A = [0.9 -0.3 0.1; 0.35 0.8 -0.2; -0.05 0.25 1.1];
%! dA = [0.2 0.7 -0.1; -0.4 0.3 0.6; 0.5 -0.2 0.1];
%! dB = [0.1 -0.5 0.3; 0.6 0.2 -0.4; -0.3 0.8 0.2];
%! gR = [1 -2 0.5; 0.3 0.7 -1; 2 0.1 -0.6];
%! [R, dR, H] = maxtrace_rotation (A, dA, gR);
%! assert (isequal (R, maxtrace_rotation (A)));
%! [~, dR2] = maxtrace_rotation (A, dA);
%! assert (isequal (dR, dR2));
%! h = 1e-5;
%! fd = zeros (3);
%! for k = 1:9
%!   E = zeros (3);
%!   E(k) = 1;
%!   [~, dp] = maxtrace_rotation (A + h * dA, E);
%!   [~, dm] = maxtrace_rotation (A - h * dA, E);
%!   fd(k) = sum (sum (gR .* (dp - dm))) / (2 * h);
%! end
%! assert (H, fd, 1e-8);
%! [~, ~, HB] = maxtrace_rotation (A, dB, gR);
%! assert (sum (sum (dB .* H)), sum (sum (dA .* HB)), 1e-13);
%! As = cat (3, A, eye (3), -eye (3), diag ([3 2 -1]));
%! [~, ~, Hs] = maxtrace_rotation (As, repmat (dA, 1, 1, 4), repmat (gR, 1, 1, 4));
%! assert (isequal (Hs(:,:,1), H));
%! assert (all (isfinite (Hs(:))));
