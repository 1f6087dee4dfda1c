% QH_MEX_MAXTRACE  Rotation R maximising trace(R*A) for a real 3x3 matrix A.
%
%   [R, info] = QH_MEX_MAXTRACE(A, method, maxit)
%   R = QH_MEX_MAXTRACE(A, method, maxit)
%
%   R is the rotation (R'*R = I, det(R) = 1) that maximises
%   trace(R*A) = sum over i, j of R(i,j)*A(j,i): the rotation nearest to A' in
%   the Frobenius norm, the orthogonal polar factor of A' with its sign fixed
%   so that det(R) = +1 (Kabsch alignment, Wahba's problem).
%
%   Inputs
%     A       real, full, double 3x3 matrix with finite entries; never modified
%     method  real double scalar, rounded half away from zero to a 32-bit
%             integer: 1 takes the singular-value path only; any other value
%             tries the Newton iteration first
%     maxit   real double scalar, rounded the same way: the limit on the Newton
%             residual evaluations (a value <= 0 acts as 1)
%     Rounding: 0.5 and 1.49 give 1, 1.5 gives 2, 2.5 gives 3, 0.4 gives 0,
%     -2.5 gives -3.
%
%   Outputs
%     R       3x3 double rotation
%     info    double scalar status, always an integer:
%               0    A symmetric within 1e-5 (R is the identity or a
%                    half-turn; method and maxit are not used), or A not
%                    symmetric and method = 1 (singular-value path)
%               k    the Newton iteration converged at its k-th residual
%                    evaluation, 1 <= k <= max(maxit, 1)
%              -10   the Newton iteration gave up (R comes from the
%                    singular-value path), or its result failed the
%                    certificate and was replaced (below)
%     Every R is certified: a rotation within 1e-6 whose trace(R*A) is within
%     1e-6*norm(A, 'fro') of the optimum. A result of the paths that is not
%     is replaced by the exact maximiser (maxtrace_rotation's); a status k
%     then becomes -10. The statuses are tabled in docs/reference.md of maxtrace;
%     the measured accuracy in its docs/accuracy.md. For the maximiser to
%     machine precision use maxtrace_rotation.
%
%   Errors (identifier QH_MEX_MAXTRACE:<reason>)
%     nargin                 not exactly three inputs
%     nargout                more than two outputs requested
%     notDouble              A is not of class double (single, integer,
%                            logical, char, cell, struct, ...)
%     complex                A is complex
%     sparse                 A is sparse
%     empty                  A is empty
%     dimensions             A is not 3x3: "Incorrect dimensions of matrix A."
%     methodNotScalar        method is not a real, full double scalar (empty,
%     maxitNotScalar         another class, complex, sparse, several elements)
%     methodNotFinite        method is NaN or Inf
%     maxitNotFinite         maxit is NaN or Inf
%     methodRange            method rounds outside [-2147483648, 2147483647]
%     maxitRange             maxit rounds outside [-2147483648, 2147483647]
%     nonFinite              A contains NaN or Inf
%     outOfMemory            the results cannot be allocated
%     internal               any other failure inside the solver
%   The checks run in this order: argument counts, the class of A, its size,
%   method, maxit, the values of A.
%
%   Example
%     A = [0.9 -0.3 0.1; 0.35 0.8 -0.2; -0.05 0.25 1.1];
%     [R, info] = QH_MEX_MAXTRACE(A, 0, 50);
%     norm(R'*R - eye(3))            % about 1e-16
%     det(R)                         % 1
%     s = svd(A);                    % the largest trace is s(1)+s(2)+sign(det(A))*s(3)
%     trace(R*A) - (s(1) + s(2) + sign(det(A))*s(3))   % about 1e-16
%
%   See also QH_MEX_MAXTRACE_BATCH, MAXTRACE_ROTATION, SVD.

% This file holds the help text only; the function is the compiled module of
% the same name (QH_MEX_MAXTRACE.mex in Octave, .mexa64 in MATLAB), which
% takes precedence over this file when both are in one folder.

%!test
%! A = [0.9 -0.3 0.1; 0.35 0.8 -0.2; -0.05 0.25 1.1];
%! [R, info] = QH_MEX_MAXTRACE (A, 0, 50);
%! assert (R' * R, eye (3), 1e-6);
%! assert (det (R), 1, 1e-6);
%! s = svd (A);
%! assert (trace (R * A), s(1) + s(2) + sign (det (A)) * s(3), 1e-6);
%! assert (info >= 1);
%!test
%! [R, info] = QH_MEX_MAXTRACE (eye (3), 0, 50);
%! assert (R, eye (3));
%! assert (info, 0);
%!error <Incorrect dimensions of matrix A> QH_MEX_MAXTRACE (ones (3, 2), 0, 50)
%!error <three inputs> QH_MEX_MAXTRACE (eye (3))
