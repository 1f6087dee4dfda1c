% Installs the maxtrace Octave package from its tarball into a private prefix,
% loads it and checks that the installed modules and their help work.
% Usage: octave-cli octave_package_test.m <tarball> <work dir> [verbose]
% (verbose: pkg install shows the build's output)
%
% Results are checked against Octave's own svd: the rotation maximising
% trace(R*A) is V*diag([1 1 d])*U' for A = U*S*V', d = sign(det(V*U')).

args = argv ();
if (numel (args) != 2 && ! (numel (args) == 3 && strcmp (args{3}, "verbose")))
  error ("usage: octave_package_test.m <tarball> <work dir> [verbose]");
end
tarball = args{1};
work = args{2};

% A private prefix and package lists: nothing of the user's or the system's
% package state is read or written. -local matters when running as root, where
% pkg would otherwise install globally.
prefix = fullfile (work, "packages");
pkg ("prefix", prefix, prefix);
pkg ("local_list", fullfile (work, "octave_packages"));
pkg ("global_list", fullfile (work, "global_octave_packages"));
if (numel (args) == 3)
  pkg ("install", "-local", "-verbose", tarball);
else
  pkg ("install", "-local", tarball);
end
pkg ("load", "maxtrace");

% The functions come from the installed package, not from a build tree.
% pkg describe reads DESCRIPTION, including its Depends line.
description = pkg ("describe", "maxtrace");
if (isempty (description) || ! strcmp (description{1}.name, "maxtrace"))
  error ("pkg describe maxtrace gave no description");
end

for name = {"QH_MEX_MAXTRACE", "QH_MEX_MAXTRACE_BATCH", "maxtrace_rotation", "maxtrace_align", "maxtrace_rmsd"}
  % The %!test and %!error blocks of the help file run with `test`.
  [passed, total] = test (name{1}, "quiet");
  if (total == 0 || passed != total)
    error ("test %s: %d of %d blocks passed", name{1}, passed, total);
  end
  where = which (name{1});
  if (isempty (strfind (where, prefix)) || isempty (regexp (where, '\.mex$', 'once')))
    error ("%s resolves to '%s', not to a module under %s", name{1}, where, prefix);
  end
  text = help (name{1});
  if (isempty (strfind (text, name{1})))
    error ("help %s does not show the package's help text", name{1});
  end
end

function R = svd_maximiser (A)
  [U, ~, V] = svd (A);
  R = V * diag ([1, 1, sign(det (V * U'))]) * U';
end

function check_rotation (R, A, tol, label)
  if (max (max (abs (R' * R - eye (3)))) > 1e-12 || abs (det (R) - 1) > 1e-12)
    error ("%s: R is not a rotation", label);
  end
  if (max (max (abs (R - svd_maximiser (A)))) > tol)
    error ("%s: R differs from the maximiser from svd by more than %g", label, tol);
  end
end

% Matrices with distinct singular values, so that the maximiser is unique.
cases = {
  "general",            [0.3 0.9 0.5; -0.7 0.1 0.6; 0.2 -0.4 -0.2]
  "negative det",       [1 2 0; 0 1 0; 0 0 -1]
  "near rotation",      [0.36 0.48 -0.8; -0.8 0.6 0; 0.48 0.64 0.6]' + 1e-3 * [1 2 3; 0 1 2; 0 0 1]
  "large",              1e150 * [2 -1 0.5; 0.3 1 -2; 1 1 1]
  "small",              1e-150 * [2 -1 0.5; 0.3 1 -2; 1 1 1]
};
N = rows (cases);
stack = zeros (3, 3, N);
singles = zeros (3, 3, N);
single_info = zeros (1, N);
for k = 1:N
  [label, A] = cases{k, :};
  stack(:, :, k) = A;
  [R1, info1] = QH_MEX_MAXTRACE (A, 1, 50);
  if (info1 != 0)
    error ("%s, method 1: info = %d, expected 0", label, info1);
  end
  check_rotation (R1, A, 1e-10, [label ", method 1"]);
  [R0, info0] = QH_MEX_MAXTRACE (A, 0, 50);
  if (! (info0 == -10 || (info0 >= 1 && info0 <= 50)))
    error ("%s, method 0: info = %d is not a possible status", label, info0);
  end
  % Newton stops once the asymmetry of R*A is below its tolerance.
  check_rotation (R0, A, 1e-5, [label ", method 0"]);
  singles(:, :, k) = R0;
  single_info(k) = info0;
end

% The batch module gives bit for bit the single calls.
[Rb, infob] = QH_MEX_MAXTRACE_BATCH (stack, 0, 50);
if (! isequal (size (Rb), [3 3 N]) || ! isequal (size (infob), [1 N]))
  error ("batch outputs have the wrong size");
end
if (! isequal (Rb, singles) || ! isequal (infob, single_info))
  error ("the batch differs from single calls");
end

% Bit for bit the C++ library, when the build wrote its reference cases
% (one line per case: method, maxit, A(:), R(:), info, each in %.17g, which
% reads back to the same bits): the package is compiled by pkg install with
% Octave's own compiler flags, yet must round exactly as the library does.
reference_file = getenv ("MAXTRACE_REFERENCE_CASES");
if (! isempty (reference_file) && exist (reference_file, "file"))
  fid = fopen (reference_file, "r");
  reference = fscanf (fid, "%f", [21, Inf]);
  fclose (fid);
  n = columns (reference);
  if (n == 0)
    error ("no reference cases in %s", reference_file);
  end
  bits = @(X) typecast (X(:), "uint64");
  for k = 1:n
    A = reshape (reference(3:11, k), 3, 3);
    expected = reshape (reference(12:20, k), 3, 3);
    [R, info] = QH_MEX_MAXTRACE (A, reference(1, k), reference(2, k));
    [Rb, infob] = QH_MEX_MAXTRACE_BATCH (A, reference(1, k), reference(2, k));
    if (! isequal (bits (R), bits (expected)) || info != reference(21, k)
        || ! isequal (bits (Rb), bits (expected)) || infob != reference(21, k))
      error ("reference case %d (method %d, maxit %d): the package differs from the library",
             k, reference(1, k), reference(2, k));
    end
  end
  printf ("maxtrace Octave package: %d reference cases agree bit for bit with the library\n", n);
else
  printf ("maxtrace Octave package: no reference cases from this build; bit-for-bit check not run\n");
end

pkg ("unload", "maxtrace");
pkg ("uninstall", "-local", "maxtrace");
if (! isempty (pkg ("list", "maxtrace")))
  error ("pkg uninstall left maxtrace installed");
end
printf ("maxtrace Octave package: installed, loaded and checked from %s\n", tarball);
