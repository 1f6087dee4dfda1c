function build_mex (outdir)
  % BUILD_MEX  Builds QH_MEX_MAXTRACE and QH_MEX_MAXTRACE_BATCH with the mex
  % command of the running host, Octave or MATLAB.
  %
  %   build_mex            % modules in <repository>/build/mex-script
  %   build_mex (outdir)   % modules in outdir
  %
  % Each module is compiled from its gateway together with the library's
  % sources (kernels/*.cpp, solver/*.cpp), as C++17 and with -ffp-contract=off:
  % the library's results are defined operation by operation, each rounded
  % separately, so no a*b+c may be fused. The help file of each module is
  % copied beside it. Afterwards: addpath(outdir).
  %
  % MATLAB: built with -R2017b (the separate-complex API) and
  % -compatibleArrayDims (32-bit array dimensions), which the modules declare
  % in mexfilerequiredapiversion. The CMake build is the tested one; this
  % script's MATLAB branch has not been run here (no MATLAB on our machines).
  root = fileparts (fileparts (mfilename ('fullpath')));
  if nargin < 1
    outdir = fullfile (root, 'build', 'mex-script');
  end
  if ~exist (outdir, 'dir')
    mkdir (outdir);
  end

  library = [list_sources(fullfile (root, 'kernels')), list_sources(fullfile (root, 'solver'))];
  includes = {['-I' fullfile(root, 'include')], ['-I' root]};
  is_octave = exist ('OCTAVE_VERSION', 'builtin') ~= 0;
  if is_octave
    flags = {'-std=c++17', '-ffp-contract=off', '-Wall', '-Wextra', '-pthread'};
  else
    flags = {'-R2017b', '-compatibleArrayDims', ...
             'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -pthread', ...
             'LDFLAGS=$LDFLAGS -pthread'};
  end

  for gateway = {'QH_MEX_MAXTRACE', 'QH_MEX_MAXTRACE_BATCH'}
    name = gateway{1};
    source = fullfile (root, 'mex', [name '.cpp']);
    if is_octave
      output = {'-o', fullfile(outdir, [name '.mex'])};
    else
      output = {'-outdir', outdir, '-output', name};
    end
    fprintf ('build_mex: %s\n', name);
    mex (flags{:}, includes{:}, output{:}, source, library{:});
    copyfile (fullfile (root, 'mex', [name '.m']), fullfile (outdir, [name '.m']));
  end
  fprintf ('build_mex: done; addpath(''%s'')\n', outdir);
end

function files = list_sources (folder)
  % Full names of the .cpp files in folder.
  listing = dir (fullfile (folder, '*.cpp'));
  files = cellfun (@(name) fullfile (folder, name), {listing.name}, 'UniformOutput', false);
end
