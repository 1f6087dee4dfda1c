## Tests of the module maxtrace_rmsd: frames as n-by-3 pages against a
## Kabsch rmsd computed here from Octave's own svd (LAPACK), far from the
## origin and close to the reference; weights; a frame equal to the
## reference at exactly 0; single in, single out; every rejected input.

%!function rmsd = svd_rmsd (P, Q, w)
%!  w = w(:) / sum (w);
%!  Pc = P - w' * P;
%!  Qc = Q - w' * Q;
%!  [U, ~, V] = svd (Pc' * (w .* Qc));
%!  R = V * diag ([1, 1, sign(det (V * U'))]) * U';
%!  rmsd = sqrt (sum (w .* sum ((Pc * R' - Qc) .^ 2, 2)));
%!endfunction

%!test
%! randn ("state", 31);
%! rand ("twister", 31);
%! n = 200;
%! ref = randn (n, 3);
%! for offset = [0 1e3]
%!   for noise = [0.3 1e-4]
%!     X = zeros (n, 3, 6);
%!     for f = 1:6
%!       [G, ~] = qr (randn (3));
%!       G = G * det (G);
%!       X(:,:,f) = ref * G' + offset + noise * randn (n, 3);
%!     end
%!     for weighted = [false true]
%!       w = ones (n, 1);
%!       if (weighted)
%!         w = 1 + rand (n, 1);
%!       end
%!       r = maxtrace_rmsd (X, ref + offset, w);
%!       for f = 1:6
%!         % The reference's own rounding far from the origin: the
%!         % centred sums of Octave's svd_rmsd lose digits there.
%!         expected = svd_rmsd (X(:,:,f) - offset, ref, w);
%!         assert (r(f), expected, 1e-9 * expected + 1e-12);
%!       end
%!     end
%!   end
%! end

%!test
%! ref = randn (30, 3) + 500;
%! X = cat (3, ref, ref + 1, ref);
%! r = maxtrace_rmsd (X, ref);
%! assert (r(1), 0);
%! assert (r(2), 0);
%! assert (r(3), 0);
%! assert (maxtrace_rmsd (X, ref, 1 + rand (30, 1))(1), 0);

%!test
%! X = single (randn (9, 3, 4));
%! ref = randn (9, 3);
%! r = maxtrace_rmsd (X, ref);
%! assert (class (r), "single");
%! assert (r, single (maxtrace_rmsd (double (X), ref)));

%!error <two or three inputs> maxtrace_rmsd (ones (4, 3))
%!error <one output> [a, b] = maxtrace_rmsd (ones (4, 3), ones (4, 3))
%!error <n-by-3> maxtrace_rmsd (ones (4, 3, 2), ones (5, 3))
%!error <at least one point> maxtrace_rmsd (zeros (0, 3, 2), zeros (0, 3))
%!error <NaN or Inf> maxtrace_rmsd (nan (4, 3, 2), ones (4, 3))
%!error <one weight per point> maxtrace_rmsd (ones (4, 3, 2), ones (4, 3), [1 1])
%!error <all zero> maxtrace_rmsd (ones (4, 3, 2), ones (4, 3), [0 0 0 0])
%!error <complex|real> maxtrace_rmsd (complex (ones (4, 3, 2)), ones (4, 3))
