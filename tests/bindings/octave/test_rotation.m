## Tests of the module maxtrace_rotation: the exact route for a 3x3 matrix
## and a 3x3xN stack, against Octave's own svd (LAPACK); pages bit for bit
## single calls; the input checks, each with its identifier.

%!function check_rotation (R, A, label)
%!  assert (isa (R, "double") && isreal (R) && isequal (size (R), [3 3]), "%s: R", label);
%!  assert (max (max (abs (R.' * R - eye (3)))) <= 4e-15, "%s: R'R - I", label);
%!  assert (abs (det (R) - 1) <= 4e-15, "%s: det R", label);
%!  s = svd (A);
%!  d = sign (det (A / max (abs (A(:)))));   # det(A) itself underflows for tiny A
%!  best = s(1) + s(2) + d * s(3);
%!  assert (best - trace (R * A) <= 1e-13 * norm (A, "fro"), "%s: trace short by %g", label,
%!          best - trace (R * A));
%!endfunction

%!test
%! ## Seeded matrices of several kinds and scales.
%! rand ("twister", 5);
%! G = [0 -1 0; 1 0 0; 0 0 1];
%! cases = {4 * rand(3) - 2, G.', 3 * G.' + 1e-3 * rand(3), diag([1 2 -3]), ...
%!          [1 2 0; 0 1 0; 0 0 -1], 1e-200 * (rand(3) - 0.5), 1e200 * (rand(3) - 0.5), ...
%!          [1 1 0; 0 1 0; 0 0 0], ones(3)};
%! for k = 1:numel (cases)
%!   check_rotation (maxtrace_rotation (cases{k}), cases{k}, sprintf ("case %d", k));
%! end
%! assert (maxtrace_rotation (zeros (3)), eye (3));

%!test
%! ## A stack: R has A's shape, every page bit for bit the single call, and A
%! ## is not written.
%! rand ("twister", 9);
%! A = 4 * rand (3, 3, 500) - 2;
%! bits = typecast (A(:), "uint64");
%! R = maxtrace_rotation (A);
%! assert (isequal (size (R), [3 3 500]));
%! for k = 1:500
%!   single_call = maxtrace_rotation (A(:,:,k));
%!   assert (isequal (typecast (R(:,:,k)(:), "uint64"), typecast (single_call(:), "uint64")), "page %d", k);
%! end
%! assert (isequal (typecast (A(:), "uint64"), bits));
%! assert (isequal (size (maxtrace_rotation (zeros (3, 3, 0))), [3 3 0]));

%!test
%! ## Pages in any number of dimensions: R has A's shape, bit for bit the
%! ## 3x3xN stack's.
%! rand ("twister", 21);
%! S = 4 * rand (3, 3, 60) - 2;
%! R_stack = maxtrace_rotation (S);
%! for shape = {[3 3 6 10], [3 3 2 5 6], [3 3 1 60]}
%!   R = maxtrace_rotation (reshape (S, shape{1}));
%!   assert (isequal (size (R), shape{1}), "R of %s", mat2str (shape{1}));
%!   assert (isequal (typecast (R(:), "uint64"), typecast (R_stack(:), "uint64")));
%! end
%! assert (isequal (size (maxtrace_rotation (zeros (3, 3, 4, 0))), [3 3 4 0]));

%!test
%! ## Single in, single out, by the single-precision route: a rotation to
%! ## 1e-6, its trace within 2e-6 ||A||_F of the best from svd in double;
%! ## pages bit for bit single calls, and at the extremes of the range.
%! rand ("twister", 23);
%! S = single (4 * rand (3, 3, 3, 30000) - 2);
%! R = maxtrace_rotation (S);
%! assert (isa (R, "single") && isequal (size (R), size (S)));
%! worst_orthogonality = 0;
%! worst_trace = 0;
%! for k = [1:200, 89801:90000]
%!   Rk = double (R(:,:,k));
%!   Ak = double (S(:,:,k));
%!   worst_orthogonality = max (worst_orthogonality, max (max (abs (Rk.' * Rk - eye (3)))));
%!   s = svd (Ak);
%!   best = s(1) + s(2) + sign (det (Ak)) * s(3);
%!   worst_trace = max (worst_trace, (best - trace (Rk * Ak)) / norm (Ak, "fro"));
%!   assert (isequal (R(:,:,k), maxtrace_rotation (S(:,:,k))), "page %d", k);
%! end
%! assert (worst_orthogonality <= 1e-6);
%! assert (worst_trace <= 2e-6);
%! for scale = single ([1e-38, 1e-44, 1e30, 3e38 / 4])
%!   A = scale * S(:,:,1,7);
%!   Rk = double (maxtrace_rotation (A));
%!   assert (max (max (abs (Rk.' * Rk - eye (3)))) <= 1e-6, "scale %g", scale);
%!   assert (all (isfinite (Rk(:))));
%! end
%! assert (isa (maxtrace_rotation (single (eye (3))), "single"));

%!test
%! ## Every rejected input, with its identifier; the host survives them all.
%! A = eye (3);
%! bad = {
%!   "no input",        {},                          1, "maxtrace_rotation:nargin"
%!   "four inputs",     {A, A, A, A},                1, "maxtrace_rotation:nargin"
%!   "two outputs",     {A},                         2, "maxtrace_rotation:nargout"
%!   "int32",           {int32(A)},                  1, "maxtrace_rotation:notDouble"
%!   "logical",         {A > 0},                     1, "maxtrace_rotation:notDouble"
%!   "cell",            {{A}},                       1, "maxtrace_rotation:notDouble"
%!   "complex",         {A + 1i},                    1, "maxtrace_rotation:complex"
%!   "sparse",          {sparse(A)},                 1, "maxtrace_rotation:sparse"
%!   "3x2",             {ones(3, 2)},                1, "maxtrace_rotation:dimensions"
%!   "2x3x4",           {ones(2, 3, 4)},             1, "maxtrace_rotation:dimensions"
%!   "3x2x2x2",         {ones(3, 2, 2, 2)},          1, "maxtrace_rotation:dimensions"
%!   "single complex",  {single(A) + 1i},            1, "maxtrace_rotation:complex"
%!   "NaN on page (2,3)", {cat(4, ones(3,3,2), cat(3, A, [1 0 0; 0 1 0; 0 0 -Inf]))}, 1, "maxtrace_rotation:nonFinite"
%!   "NaN",             {[A, A, [1 NaN 0; 0 1 0; 0 0 1]]}, 1, "maxtrace_rotation:dimensions"
%!   "NaN on page 2",   {cat(3, A, [1 NaN 0; 0 1 0; 0 0 1])}, 1, "maxtrace_rotation:nonFinite"
%!   "Inf",             {[Inf 0 0; 0 1 0; 0 0 1]},   1, "maxtrace_rotation:nonFinite"
%! };
%! for k = 1:rows (bad)
%!   expect_error (bad{k, 1}, @maxtrace_rotation, bad{k, 2}, bad{k, 3}, bad{k, 4});
%! end
%! assert (maxtrace_rotation (A), eye (3));

%!test
%! ## The derivative is computed in double only: the message says that it is
%! ## the derivative that needs double, and which input is not.
%! A = [0.3 0.9 0.5; -0.7 0.1 0.6; 0.2 -0.4 -0.2];
%! cases = {
%!   "single A and dA",  {single(A), single(A)},  "A", "single"
%!   "single A",         {single(A), A},          "A", "single"
%!   "single dA",        {A, single(A)},          "dA", "single"
%!   "int32 dA",         {A, int32(A)},           "dA", "int32"
%!   "logical dA",       {A, A > 0},              "dA", "logical"
%! };
%! for k = 1:rows (cases)
%!   expect_error (cases{k, 1}, @maxtrace_rotation, cases{k, 2}, 2, "maxtrace_rotation:notDouble",
%!                 ["^the derivative \\[R, dR\\] = maxtrace_rotation\\(A, dA\\) is computed in double only: " ...
%!                  cases{k, 3} " must be a real double array; it is of class " cases{k, 4} "\\.$"]);
%! end
%! ## With gR, the same for the second derivative's three inputs.
%! cases = {
%!   "single gR",        {A, A, single(A)},       "gR", "single"
%!   "single A with gR", {single(A), A, A},       "A", "single"
%!   "int8 dA with gR",  {A, int8(A), A},         "dA", "int8"
%! };
%! for k = 1:rows (cases)
%!   expect_error (cases{k, 1}, @maxtrace_rotation, cases{k, 2}, 3, "maxtrace_rotation:notDouble",
%!                 ["^the derivatives \\[R, dR, H\\] = maxtrace_rotation\\(A, dA, gR\\) are computed in double only: " ...
%!                  cases{k, 3} " must be a real double array; it is of class " cases{k, 4} "\\.$"]);
%! end
%! ## The rotation alone still takes single.
%! assert (class (maxtrace_rotation (single (A))), "single");
