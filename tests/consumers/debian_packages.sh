#!/usr/bin/env bash
# The Debian packages, as a user of the system gets them.
#
#   debian_packages.sh build SOURCE_DIR WORK_DIR
#       scripts/debian into WORK_DIR (lintian must find no error), and the
#       files each package must hold
#   debian_packages.sh install SOURCE_DIR WORK_DIR
#       as root: dpkg -i of the four packages, each used from outside the
#       checkout (a C program built with pkg-config, a CMake find_package
#       project, Octave's pkg load, the system's python3), then dpkg --purge,
#       which runs whatever happens, and the system is checked clean again
#
# Prints "maxtrace-test-skipped: ..." and succeeds when a tool is missing, when
# not run as root (install) or when a maxtrace package is already installed
# by someone else, which this test would otherwise remove. Install steps of
# several checkouts on one machine wait for each other (a lock file).
set -euo pipefail
step=$1
source_dir=$2
work=$3
packages=(libmaxtrace0 libmaxtrace-dev octave-maxtrace python3-maxtrace)

skip() {
  echo "maxtrace-test-skipped: $*"
  exit 0
}
for tool in dpkg-deb dpkg-architecture dpkg-shlibdeps octave-config; do
  command -v "$tool" >/dev/null || skip "$tool not found (scripts/setup-deps debian)"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

if [ "$step" = build ]; then
  "$source_dir/scripts/setup-deps" debian >/dev/null 2>&1 ||
    skip "packages of scripts/setup-deps debian are missing (as root it installs them)"
  rm -rf "$work"
  "$source_dir/scripts/debian" "$work"
  command -v lintian >/dev/null || echo "debian_packages: lintian not installed; its check was not run"
  # What a user of each package relies on.
  expect() {  # package file...
    local package=$1 listing
    shift
    listing=$(dpkg-deb -c "$work/${package}"_*.deb)
    for file in "$@" "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.Debian.gz"; do
      grep -q -- " \./$file\( \|$\)" <<<"$listing" || { echo "$package lacks /$file" >&2; exit 1; }
    done
  }
  expect libmaxtrace0 "usr/lib/$multiarch/libmaxtrace.so.0.*"
  expect libmaxtrace-dev usr/include/maxtrace/maxtrace.h usr/include/maxtrace/version.h \
    "usr/lib/$multiarch/libmaxtrace.a" "usr/lib/$multiarch/libmaxtrace.so" \
    "usr/lib/$multiarch/pkgconfig/maxtrace.pc" "usr/lib/$multiarch/pkgconfig/maxtrace-static.pc" \
    "usr/lib/$multiarch/cmake/maxtrace/maxtraceConfig.cmake"
  expect octave-maxtrace "usr/share/octave/packages/maxtrace-.*/packinfo/DESCRIPTION" \
    "usr/lib/$multiarch/octave/packages/maxtrace-.*/maxtrace_rotation.mex"
  expect python3-maxtrace "usr/lib/python3/dist-packages/maxtrace/__init__.py" \
    "usr/lib/python3/dist-packages/maxtrace/_core.cpython-.*\.so"
  # The .mex files are stripped: no symbol table left.
  for deb in "$work"/octave-maxtrace_*.deb; do
    rm -rf "$work/unpacked" && dpkg-deb -x "$deb" "$work/unpacked"
    while IFS= read -r module; do
      if readelf -S "$module" | grep -q '\.symtab'; then
        echo "$module is not stripped" >&2
        exit 1
      fi
    done < <(find "$work/unpacked" -name '*.mex')
  done
  exit 0
fi

[ "$(id -u)" -eq 0 ] || skip "not root: the packages were built and checked, not installed"
# One install step at a time on this machine (several checkouts may run their
# tests at once), and a record of what this test installed: packages that a
# killed run left behind are its own to remove, a user's are not.
exec 9>/var/lock/maxtrace-debian-packages-test.lock
flock -w 600 9 || { echo "another run holds /var/lock/maxtrace-debian-packages-test.lock" >&2; exit 1; }
marker=/var/lib/maxtrace-debian-packages-test.installed
purge() {
  dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  rm -f "$marker"
}
installed=()
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    installed+=("$package")
  fi
done
if [ ${#installed[@]} -gt 0 ]; then
  [ -e "$marker" ] || skip "${installed[*]} installed already, not by this test; this test would remove it"
  echo "debian_packages: removing ${installed[*]}, left by an interrupted run of this test"
  purge
fi

trap purge EXIT
trap 'exit 1' INT TERM HUP
touch "$marker"
dpkg -i "$work"/*.deb

# From a folder of its own, away from the checkout and with nothing of this
# build on any search path.
user=$(mktemp -d)
cd "$user"
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR PYTHONPATH LD_LIBRARY_PATH CMAKE_PREFIX_PATH OCTAVE_PATH

# C, with pkg-config's flags alone: the shared library, found by the loader.
cc -std=c99 "$source_dir/tests/consumers/program/consumer.c" $(pkg-config --cflags --libs maxtrace) -o c_consumer
./c_consumer
readelf -d c_consumer | grep -q 'NEEDED.*libmaxtrace\.so\.0' || { echo "the C program does not load libmaxtrace.so.0" >&2; exit 1; }
[ "$(pkg-config --variable=libdir maxtrace)" = "/usr/lib/$multiarch" ] || { echo "maxtrace.pc's libdir is not multiarch" >&2; exit 1; }
# And the archive: maxtrace-static's flags give a program that does not load libmaxtrace.so.
cc -std=c99 "$source_dir/tests/consumers/program/consumer.c" $(pkg-config --cflags --libs maxtrace-static) -o c_consumer_static
./c_consumer_static
! ldd c_consumer_static | grep -q 'libmaxtrace\.so' || { echo "the program linked with maxtrace-static loads libmaxtrace.so" >&2; exit 1; }

# CMake: find_package from the system, nothing else.
cmake -S "$source_dir/tests/consumers/find_package" -B cmake_consumer -DEXPECTED_PREFIX=/usr >/dev/null
cmake --build cmake_consumer >/dev/null
ctest --test-dir cmake_consumer --output-on-failure

# Octave: pkg load, a call of each kind, and the help beside the module.
octave-cli --no-gui --quiet --norc --no-history --eval '
  pkg load maxtrace
  G = [0 -1 0; 1 0 0; 0 0 1];
  assert (maxtrace_rotation (G.'"'"'), G, 1e-15);
  [R, t, rmsd] = maxtrace_align ([1 0 0; 0 1 0; 0 0 1; 0 0 0], [0 1 0; -1 0 0; 0 0 1; 0 0 0] + [1 2 3]);
  assert (R, G, 1e-15); assert (t, [1 2 3], 1e-15); assert (rmsd < 1e-15);
  [R, info] = QH_MEX_MAXTRACE_BATCH (repmat (G.'"'"', [1 1 2 2]), 0, 50);
  assert (size (R), [3 3 2 2]);
  where = which ("maxtrace_rotation");
  assert (strncmp (where, "/usr/lib/", 9) && ! isempty (regexp (where, "\\.mex$")), where);
  assert (! isempty (strfind (help ("maxtrace_align"), "maxtrace_align(P, Q, w)")));
  printf ("octave: pkg load maxtrace and its modules work from %s\n", fileparts (where));'

# Python: the system's interpreter, isolated from the environment and the
# user's site folder.
/usr/bin/python3 -I -c '
import numpy as np, maxtrace
assert maxtrace.__file__.startswith("/usr/lib/python3/dist-packages/"), maxtrace.__file__
G = np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])
assert np.allclose(maxtrace.optimal_rotation(G.T), G, atol=1e-15)
print("python3: import maxtrace from", maxtrace.__file__)'

# Removal leaves nothing behind: no library, no Octave package, no module.
trap - EXIT
dpkg --purge "${packages[@]}"
rm -f "$marker"
for gone in "/usr/lib/$multiarch/libmaxtrace.so.0" /usr/include/maxtrace /usr/lib/python3/dist-packages/maxtrace \
            /usr/share/octave/packages/maxtrace-*; do
  [ ! -e "$gone" ] || { echo "$gone is left after dpkg --purge" >&2; exit 1; }
done
if octave-cli --no-gui --quiet --norc --eval 'pkg load maxtrace' >/dev/null 2>&1; then
  echo "Octave still loads maxtrace after dpkg --purge" >&2
  exit 1
fi
echo "debian_packages: installed, used and removed"
