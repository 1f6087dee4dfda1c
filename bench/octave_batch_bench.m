function octave_batch_bench (n)
  % OCTAVE_BATCH_BENCH  Time of n solves in Octave: a loop of n calls of
  % QH_MEX_MAXTRACE against one call of QH_MEX_MAXTRACE_BATCH on the same
  % 3x3xn stack, and the speed-up of the batch call. Default n = 1e5.
  %
  % The module folder must be on the path, for instance
  %   octave-cli --path build/mex --path bench --eval "octave_batch_bench"
  %
  % The matrices are dense, entries uniform in [-2, 2], seeded. Before the
  % times are printed, the two ways are checked to give the same R and info bit
  % for bit, so that nothing is timed on a wrong answer. Each time is the best
  % of a few runs (the single-call loop, which is long, is run twice).
  if (nargin < 1)
    n = 1e5;
  end
  seed = 1;
  rand ("twister", seed);
  A = 4 * rand (3, 3, n) - 2;
  method = 0;
  maxit = 50;

  R_single = zeros (3, 3, n);
  info_single = zeros (1, n);
  loop_time = Inf;
  for run = 1:2
    tic ();
    for k = 1:n
      [R_single(:,:,k), info_single(k)] = QH_MEX_MAXTRACE (A(:,:,k), method, maxit);
    end
    loop_time = min (loop_time, toc ());
  end

  batch_time = Inf;
  for run = 1:5
    tic ();
    [R_batch, info_batch] = QH_MEX_MAXTRACE_BATCH (A, method, maxit);
    batch_time = min (batch_time, toc ());
  end

  if (! isequal (typecast (R_batch(:), "uint64"), typecast (R_single(:), "uint64"))
      || ! isequal (info_batch, info_single))
    error ("octave_batch_bench: the batch call disagrees with the single calls");
  end

  printf ("Octave %s, %d dense 3x3 matrices (seed %d), method %d, maxit %d, %d hardware threads\n",
          OCTAVE_VERSION, n, seed, method, maxit, nproc ());
  printf ("  %d calls of QH_MEX_MAXTRACE:       %10.4f s  (%8.3f us per matrix)\n",
          n, loop_time, 1e6 * loop_time / n);
  printf ("  one call of QH_MEX_MAXTRACE_BATCH: %10.4f s  (%8.3f us per matrix)\n",
          batch_time, 1e6 * batch_time / n);
  printf ("  speed-up of the batch call: %.1fx\n", loop_time / batch_time);
end
