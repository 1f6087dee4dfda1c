## Tests of the module QH_MEX_MAXTRACE in the host: the call contract (a
## rotation that maximises trace(R*A), the status, the rounding of method and
## maxit, A left unchanged) and, for every bad input, an error with its
## identifier, after which the host goes on working.
##
## Run with the module folder and this folder on the path:
##   octave-cli --path <build>/mex --path tests/bindings/octave --eval "run_octave_test('test_gateway')"

%!shared A, Rz
%! A = [0.9 -0.3 0.1; 0.35 0.8 -0.2; -0.05 0.25 1.1];
%! ## A rotation by 0.1 about z: Newton converges at its third residual evaluation.
%! Rz = [cos(0.1) -sin(0.1) 0; sin(0.1) cos(0.1) 0; 0 0 1];

## ---- The call contract ------------------------------------------------------

%!test
%! ## A typical non-symmetric call: R maximises the trace and info is the
%! ## Newton evaluation count, an exact integral double.
%! [R, info] = QH_MEX_MAXTRACE (A, 0, 50);
%! assert_maximiser (R, A, "typical");
%! assert (isa (info, "double") && isreal (info) && isequal (size (info), [1 1]));
%! assert (info >= 1 && info <= 50 && info == fix (info), "info = %g", info);

%!test
%! ## Seeded random non-symmetric matrices of order one, for both paths: R is
%! ## the maximiser, info a count within the limit, 0 or -10.
%! seed = 17;
%! rand ("twister", seed);
%! for k = 1:200
%!   B = 4 * rand (3) - 2;
%!   for setting = [0 50; 1 50; 2 5; 0 2].'
%!     label = sprintf ("seed %d, matrix %d, method %d, maxit %d", seed, k, setting);
%!     [R, info] = QH_MEX_MAXTRACE (B, setting(1), setting(2));
%!     assert_maximiser (R, B, label);
%!     if (setting(1) == 1)
%!       assert (info == 0, "%s: info = %g", label, info);
%!     else
%!       assert (info == -10 || (info >= 1 && info <= setting(2) && info == fix (info)),
%!               "%s: info = %g", label, info);
%!     end
%!   end
%! end

%!test
%! ## Symmetric A: R is the identity or a half-turn (symmetric, trace 3 or -1)
%! ## and info is 0 whatever method and maxit are; R is the same bit for bit.
%! rand ("twister", 5);
%! B = 2 * rand (3) - 1;
%! symmetric = {eye(3), diag([3 2 1]), diag([1 -1 -1]), diag([-1 -2 -3]), ...
%!              zeros(3), B + B.', -(B * B.')};
%! settings = [0 50; 1 50; 2 5; -3 0; 0.5 -2; 7 1];
%! for k = 1:numel (symmetric)
%!   S = symmetric{k};
%!   [R0, info0] = QH_MEX_MAXTRACE (S, 0, 50);
%!   assert_maximiser (R0, S, sprintf ("symmetric %d", k));
%!   assert (norm (R0 - R0.', "fro") < 1e-12 && min (abs (trace (R0) - [3 -1])) < 1e-12,
%!           "symmetric %d: R is neither I nor a half-turn", k);
%!   for j = 1:rows (settings)
%!     [R, info] = QH_MEX_MAXTRACE (S, settings(j,1), settings(j,2));
%!     assert (info == 0, "symmetric %d, setting %d: info = %g", k, j, info);
%!     assert (isequal (typecast (R(:), "uint64"), typecast (R0(:), "uint64")),
%!             "symmetric %d, setting %d: R differs", k, j);
%!   end
%! end

%!test
%! ## method = 1 against a failed Newton iteration: the same R bit for bit,
%! ## from the singular-value path, with info 0 against -10.
%! [R1, info1] = QH_MEX_MAXTRACE (A, 1, 50);
%! [Rf, infof] = QH_MEX_MAXTRACE (A, 0, 1);
%! assert (info1, 0);
%! assert (infof, -10);
%! assert (isequal (typecast (R1(:), "uint64"), typecast (Rf(:), "uint64")));

%!test
%! ## Rounding of method: halves away from zero. 0.5 and 1.49 are 1 (the
%! ## singular-value path, info 0); 1.5 is 2 and -0.5 is -1 (Newton first).
%! [R_svd, ~] = QH_MEX_MAXTRACE (A, 1, 50);
%! [R_newton, info_newton] = QH_MEX_MAXTRACE (A, 2, 50);
%! assert (info_newton >= 1);
%! for method = [0.5 1.49 1.4999999999999998 0.5000000000000001]
%!   [R, info] = QH_MEX_MAXTRACE (A, method, 50);
%!   assert (info, 0, sprintf ("method %.17g", method));
%!   assert (isequal (R, R_svd), sprintf ("method %.17g", method));
%! end
%! for method = [1.5 2.4999 -0.5 -2.5 0.4999999999999999]
%!   [R, info] = QH_MEX_MAXTRACE (A, method, 50);
%!   assert (info, info_newton, sprintf ("method %.17g", method));
%!   assert (isequal (R, R_newton), sprintf ("method %.17g", method));
%! end

%!test
%! ## Rounding of maxit. Rz needs three residual evaluations, so 2.5 (-> 3)
%! ## suffices and 2.49 (-> 2) does not; 0.4 (-> 0), 0.5 (-> 1) and -2.5 (-> -3)
%! ## all act as 1, and one evaluation never suffices for a non-symmetric A.
%! [~, k] = QH_MEX_MAXTRACE (Rz, 0, 50);
%! assert (k, 3);
%! for maxit = [2.5 3 3.49 1e9]
%!   [~, info] = QH_MEX_MAXTRACE (Rz, 0, maxit);
%!   assert (info, 3, sprintf ("maxit %.17g", maxit));
%! end
%! for maxit = [2.49 2 1.5 0.4 0.5 0 -2.5 -2147483648]
%!   [~, info] = QH_MEX_MAXTRACE (Rz, 0, maxit);
%!   assert (info, -10, sprintf ("maxit %.17g", maxit));
%! end

%!test
%! ## The extremes of the 32-bit range are accepted.
%! for value = [2147483647 2147483647.4 -2147483648 -2147483648.4]
%!   [R, info] = QH_MEX_MAXTRACE (A, value, 50);
%!   assert_maximiser (R, A, sprintf ("method %.17g", value));
%!   [R, info] = QH_MEX_MAXTRACE (A, 0, value);
%!   assert_maximiser (R, A, sprintf ("maxit %.17g", value));
%! end

%!test
%! ## The caller's arrays are never written, on any path: symmetric finish,
%! ## Newton, singular-value path, failed Newton, and rejected input.
%! inputs = {A, Rz, [2 1 0; 1 2 0; 0 0 -1], -A, 1e-4 * A, 1e4 * A};
%! for k = 1:numel (inputs)
%!   X = inputs{k};
%!   bits = typecast (X(:), "uint64");
%!   for setting = [0 50; 1 50; 0 1].'
%!     method = setting(1); maxit = setting(2);
%!     [~, ~] = QH_MEX_MAXTRACE (X, method, maxit);
%!     assert (isequal (typecast (X(:), "uint64"), bits), "input %d changed", k);
%!     assert (method == setting(1) && maxit == setting(2));
%!   end
%!   try
%!     QH_MEX_MAXTRACE (X, NaN, 1);
%!   catch
%!   end
%!   assert (isequal (typecast (X(:), "uint64"), bits), "input %d changed", k);
%! end

%!test
%! ## One output (or none, into ans) returns R alone, the same R.
%! [R2, ~] = QH_MEX_MAXTRACE (A, 0, 50);
%! R1 = QH_MEX_MAXTRACE (A, 0, 50);
%! assert (isequal (R1, R2));
%! QH_MEX_MAXTRACE (A, 0, 50);
%! assert (isequal (ans, R2));

%!test
%! ## help shows the usage, the status codes and the errors; the call runs
%! ## the compiled module, not the help file beside it.
%! text = help ("QH_MEX_MAXTRACE");
%! for phrase = {"[R, info] = QH_MEX_MAXTRACE(A, method, maxit)", "-10", ...
%!               "Incorrect dimensions of matrix A.", "QH_MEX_MAXTRACE:<reason>", "Example"}
%!   assert (! isempty (strfind (text, phrase{1})), "help lacks '%s'", phrase{1});
%! end
%! [~, ~, ext] = fileparts (which ("QH_MEX_MAXTRACE"));
%! assert (ext, ".mex");

## ---- Bad input: an error with its identifier, never a crash -----------------

%!test
%! ## Every first input that is not 3x3 gives exactly this message.
%! bad = {ones(3,2), ones(2,3), ones(1,9), ones(9,1), ones(4,3), ones(3,3,2), ...
%!        ones(3,4), ones(1,1), ones(3,3,1,2)};
%! for k = 1:numel (bad)
%!   expect_error (sprintf ("A of size %s", mat2str (size (bad{k}))), @QH_MEX_MAXTRACE,
%!                 {bad{k}, 0, 50}, 2, "QH_MEX_MAXTRACE:dimensions",
%!                 '^Incorrect dimensions of matrix A\.$');
%! end

%!test
%! ## Argument counts.
%! f = @QH_MEX_MAXTRACE;
%! expect_error ("no input", f, {}, 1, "QH_MEX_MAXTRACE:nargin", "three inputs");
%! expect_error ("one input", f, {A}, 1, "QH_MEX_MAXTRACE:nargin", "1 given");
%! expect_error ("two inputs", f, {A, 0}, 1, "QH_MEX_MAXTRACE:nargin", "2 given");
%! expect_error ("four inputs", f, {A, 0, 50, 1}, 1, "QH_MEX_MAXTRACE:nargin", "4 given");
%! expect_error ("three outputs", f, {A, 0, 50}, 3, "QH_MEX_MAXTRACE:nargout", "3 requested");
%! expect_error ("four outputs", f, {A, 0, 50}, 4, "QH_MEX_MAXTRACE:nargout", "4 requested");

%!test
%! ## A of another class than real, full, non-empty double.
%! cases = {
%!   "complex",          complex(A),            "complex"
%!   "zero imaginary",   complex(A, zeros(3)),  "complex"
%!   "single",           single(A),             "notDouble"
%!   "int32",            int32(A),              "notDouble"
%!   "uint8",            uint8(A),              "notDouble"
%!   "logical",          logical(eye(3)),       "notDouble"
%!   "char",             repmat("abc", 3, 1),   "notDouble"
%!   "cell",             num2cell(A),           "notDouble"
%!   "struct",           struct("a", A),        "notDouble"
%!   "function handle",  @sin,                  "notDouble"
%!   "sparse",           sparse(A),             "sparse"
%!   "sparse logical",   sparse(eye(3) > 0),    "notDouble"
%!   "empty 0x0",        [],                    "empty"
%!   "empty 0x3",        zeros(0, 3),           "empty"
%!   "empty 3x0",        zeros(3, 0),           "empty"
%!   "empty 3x3x0",      zeros(3, 3, 0),        "empty"
%! };
%! for k = 1:rows (cases)
%!   expect_error (["A " cases{k,1}], @QH_MEX_MAXTRACE, {cases{k,2}, 0, 50}, 2,
%!                 ["QH_MEX_MAXTRACE:" cases{k,3}], "A must");
%! end

%!test
%! ## method and maxit: each bad value, in either position.
%! cases = {
%!   "empty",            [],                  "NotScalar"
%!   "empty 0x1",        zeros(0, 1),         "NotScalar"
%!   "two elements",     [1 2],               "NotScalar"
%!   "char",             "a",                 "NotScalar"
%!   "single",           single(1),           "NotScalar"
%!   "int32",            int32(1),            "NotScalar"
%!   "logical",          true,                "NotScalar"
%!   "cell",             {1},                 "NotScalar"
%!   "struct",           struct("a", 1),      "NotScalar"
%!   "complex",          complex(1, 1),       "NotScalar"
%!   "zero imaginary",   complex(1, 0),       "NotScalar"
%!   "sparse",           sparse(1),           "NotScalar"
%!   "sparse zero",      sparse(0),           "NotScalar"
%!   "NaN",              NaN,                 "NotFinite"
%!   "Inf",              Inf,                 "NotFinite"
%!   "-Inf",             -Inf,                "NotFinite"
%!   "2147483647.5",     2147483647.5,        "Range"
%!   "2^31",             2^31,                "Range"
%!   "-2147483648.5",    -2147483648.5,       "Range"
%!   "-2^31 - 1",        -2^31 - 1,           "Range"
%!   "1e300",            1e300,               "Range"
%!   "-realmax",         -realmax,            "Range"
%! };
%! for k = 1:rows (cases)
%!   value = cases{k,2};
%!   expect_error (["method " cases{k,1}], @QH_MEX_MAXTRACE, {A, value, 50}, 2,
%!                 ["QH_MEX_MAXTRACE:method" cases{k,3}], "^method ");
%!   expect_error (["maxit " cases{k,1}], @QH_MEX_MAXTRACE, {A, 0, value}, 2,
%!                 ["QH_MEX_MAXTRACE:maxit" cases{k,3}], "^maxit ");
%! end

%!test
%! ## A scalar that is not one: its message names the class with the right
%! ## article and the count with the right number, in both modules.
%! cases = {
%!   int8(1),          "an int8 array of 1 element"
%!   uint8([1 2]),     "a uint8 array of 2 elements"
%!   [1 2],            "a double array of 2 elements"
%!   [],               "a double array of 0 elements"
%!   single(1),        "a single array of 1 element"
%!   true,             "a logical array of 1 element"
%!   {1},              "a cell array of 1 element"
%!   complex(1, 1),    "a complex double array of 1 element"
%!   sparse([1 2]),    "a sparse double array of 2 elements"
%! };
%! for k = 1:rows (cases)
%!   pattern = ["^maxit must be a real, full double scalar; it is " cases{k,2} "\\.$"];
%!   expect_error (["maxit: " cases{k,2}], @QH_MEX_MAXTRACE, {A, 0, cases{k,1}}, 2,
%!                 "QH_MEX_MAXTRACE:maxitNotScalar", pattern);
%!   expect_error (["batch maxit: " cases{k,2}], @QH_MEX_MAXTRACE_BATCH, {A, 0, cases{k,1}}, 2,
%!                 "QH_MEX_MAXTRACE_BATCH:maxitNotScalar", pattern);
%! end

%!test
%! ## A with a NaN or an infinite entry, anywhere.
%! for bad = [NaN Inf -Inf]
%!   for position = [1 5 8 9]
%!     B = A;
%!     B(position) = bad;
%!     expect_error (sprintf ("A(%d) = %g", position, bad), @QH_MEX_MAXTRACE,
%!                   {B, 0, 50}, 2, "QH_MEX_MAXTRACE:nonFinite", "NaN or Inf");
%!   end
%! end

%!test
%! ## The order of the checks: counts, class of A, size of A, method, maxit,
%! ## values of A.
%! f = @QH_MEX_MAXTRACE;
%! expect_error ("counts first", f, {{}, 0}, 1, "QH_MEX_MAXTRACE:nargin");
%! expect_error ("class before size", f, {complex(ones(3,2)), 0, 50}, 1, "QH_MEX_MAXTRACE:complex");
%! expect_error ("size before method", f, {ones(3,2), NaN, 50}, 1, "QH_MEX_MAXTRACE:dimensions");
%! expect_error ("method before maxit", f, {A, NaN, "x"}, 1, "QH_MEX_MAXTRACE:methodNotFinite");
%! expect_error ("maxit before values", f, {[NaN 0 0; 0 1 0; 0 0 1], 0, []}, 1,
%!               "QH_MEX_MAXTRACE:maxitNotScalar");

%!test
%! ## The host survives a long run of rejected calls and still solves.
%! for k = 1:2000
%!   try
%!     QH_MEX_MAXTRACE (ones (3, 2), 0, 50);
%!   catch
%!   end
%!   try
%!     QH_MEX_MAXTRACE (A, NaN, 50);
%!   catch
%!   end
%! end
%! [R, info] = QH_MEX_MAXTRACE (A, 0, 50);
%! assert_maximiser (R, A, "after the rejected calls");
%! assert (info >= 1);
