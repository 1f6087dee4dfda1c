% BUILD_MEX  Builds the modules of bindings/octave/gateways.txt (QH_MEX_MAXTRACE,
% QH_MEX_MAXTRACE_BATCH, maxtrace_rotation, maxtrace_align, maxtrace_rmsd) with the mex
% command of the running host, Octave or MATLAB, and adds them to the path.
%
%   run bindings/octave/build_mex.m       % from the repository: modules in build/mex-script
%   outdir = '/some/folder'; run bindings/octave/build_mex.m     % modules in outdir
%   gateways = {'maxtrace_rotation'}; run bindings/octave/build_mex.m  % only these modules
%   mex_options = {'-v'}; run bindings/octave/build_mex.m  % more options for mex (-v: show the commands)
%
% Each module is compiled from its gateway together with the library's
% sources (cmake/library_sources.txt), as C++17, with the flags of
% cmake/arithmetic_flags.txt (-ffp-contract=off, -fno-fast-math) and those of
% cmake/optimization_flags.txt (-O3, as the library's release build: the mex
% command's own -O2 gives modules about 2.6 times slower):
% the library's results are defined operation by operation, each rounded
% separately, so no a*b+c may be fused into one operation. The help file of
% each module is copied beside it, and the folder is added to the path.
% Call the modules from outside this folder: inside it, the help files
% QH_MEX_MAXTRACE.m and QH_MEX_MAXTRACE_BATCH.m take precedence over them.
%
% MATLAB: built with -R2017b (the separate-complex API) and
% -compatibleArrayDims (32-bit array dimensions), as the modules declare in
% mexfilerequiredapiversion. The CMake build is the tested one; this script's
% MATLAB branch has not been run here (no MATLAB on our machines).
%
% This is a script, not a function, so that `run` builds in both hosts; its
% variables are prefixed with build_mex_ to stay out of the caller's way.

build_mex_root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
if ~exist('outdir', 'var')
  outdir = fullfile(build_mex_root, 'build', 'mex-script');
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end

% The library sources and arithmetic flags: the lists the CMake build reads.
build_mex_read_list = @(name) regexp(fileread(fullfile(build_mex_root, 'cmake', name)), ...
                                     '^[^#\s][^\r\n]*', 'match', 'lineanchors');
build_mex_library = fullfile(build_mex_root, build_mex_read_list('library_sources.txt'));
build_mex_arithmetic = strjoin(build_mex_read_list('arithmetic_flags.txt'), ' ');
build_mex_optimization = strjoin(build_mex_read_list('optimization_flags.txt'), ' ');
build_mex_includes = {['-I' fullfile(build_mex_root, 'include')], ['-I' fullfile(build_mex_root, 'src')]};

build_mex_is_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if build_mex_is_octave
  % mkoctfile puts these after its own flags, so -O3 overrides its -O2.
  build_mex_flags = [{'-std=c++17'}, build_mex_read_list('optimization_flags.txt'), ...
                     build_mex_read_list('arithmetic_flags.txt'), {'-Wall', '-Wextra', '-pthread'}];
else
  % MATLAB's mex takes the optimisation from CXXOPTIMFLAGS (default -O2 -DNDEBUG).
  build_mex_flags = {'-R2017b', '-compatibleArrayDims', ...
                     ['CXXFLAGS=$CXXFLAGS -std=c++17 ' build_mex_arithmetic ' -pthread'], ...
                     ['CXXOPTIMFLAGS=' build_mex_optimization ' -DNDEBUG'], ...
                     'LDFLAGS=$LDFLAGS -pthread'};
end
if exist('mex_options', 'var')
  build_mex_flags = [build_mex_flags, mex_options];
end

if exist('gateways', 'var')
  build_mex_gateways = gateways;
else
  build_mex_gateways = regexp(fileread(fullfile(build_mex_root, 'bindings', 'octave', 'gateways.txt')), ...
                              '^[^#\s][^\r\n]*', 'match', 'lineanchors');
end
for build_mex_gateway = build_mex_gateways
  build_mex_name = build_mex_gateway{1};
  if build_mex_is_octave
    build_mex_output = {'-o', fullfile(outdir, [build_mex_name '.mex'])};
  else
    build_mex_output = {'-outdir', outdir, '-output', build_mex_name};
  end
  fprintf('build_mex: %s\n', build_mex_name);
  mex(build_mex_flags{:}, build_mex_includes{:}, build_mex_output{:}, ...
      fullfile(build_mex_root, 'bindings', 'octave', [build_mex_name '.cpp']), build_mex_library{:});
  copyfile(fullfile(build_mex_root, 'bindings', 'octave', [build_mex_name '.m']), ...
           fullfile(outdir, [build_mex_name '.m']));
end

addpath(outdir);
fprintf('build_mex: built in %s and added to the path\n', outdir);
clear build_mex_root build_mex_gateways build_mex_library build_mex_read_list build_mex_arithmetic ...
      build_mex_optimization ...
      build_mex_includes build_mex_is_octave build_mex_flags build_mex_gateway ...
      build_mex_name build_mex_output
