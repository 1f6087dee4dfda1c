"""The package as a user installs it: an sdist and a wheel made with
``python -m build``, each installed without a network into a fresh venv and
used from outside the checkout; and the one-line refusal of a build without
NumPy.

The sdist is unpacked and built on its own, so that a file it lacks fails the
build here rather than on a user's machine. The two builds (a wheel from the
unpacked sdist, pip's build of the sdist) run at the same time.
"""

import os
import re
import subprocess
import sys
import tarfile
import venv
import zipfile
from pathlib import Path

import numpy as np
import pytest

import maxtrace

REPO = Path(__file__).resolve().parents[3]
TIMEOUT = 300

# Run in each fresh venv: where maxtrace comes from, its version, and its
# rotations' bytes for a fixed stack (compared with this run's package).
USE = """
import json, sys, numpy as np, maxtrace
A = np.arange(2.0, 20.0).reshape(2, 3, 3) ** 1.5 - 20
R, t, rmsd = maxtrace.align(A[0], A[1])
print(json.dumps({"file": maxtrace.__file__, "version": maxtrace.__version__,
                  "rotations": maxtrace.optimal_rotation(A).tobytes().hex(),
                  "align": np.concatenate([R.ravel(), t, [rmsd]]).tobytes().hex()}))
"""


def expected_use():
    A = np.arange(2.0, 20.0).reshape(2, 3, 3) ** 1.5 - 20
    R, t, rmsd = maxtrace.align(A[0], A[1])
    return maxtrace.optimal_rotation(A).tobytes().hex(), np.concatenate([R.ravel(), t, [rmsd]]).tobytes().hex()


def cmake_version():
    text = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*maxtrace\b[^)]*?\bVERSION\s+([0-9.]+)", text).group(1)


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT, **kwargs)
    assert done.returncode == 0, f"{' '.join(map(str, command))}:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def fresh_venv(path):
    """A venv of the system interpreter that sees its packages (NumPy,
    setuptools) but not the package under test."""
    venv.EnvBuilder(system_site_packages=True, with_pip=False).create(path)
    return path / "bin" / "python"


def start(command, cwd, env):
    return subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def finish(process, what):
    output, _ = process.communicate(timeout=TIMEOUT)
    assert process.returncode == 0, f"{what}:\n{output}"


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    out = tmp_path_factory.mktemp("sdist")
    env = dict(os.environ, MAXTRACE_PYTHON_BUILD_DIR=str(out / "build"))
    run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir", str(out)], cwd=REPO, env=env)
    (archive,) = out.glob("maxtrace-*.tar.gz")
    return archive


def test_the_sdist_carries_the_sources_the_headers_and_the_lists_and_nothing_else(sdist):
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    sources = [line.strip() for line in (REPO / "cmake" / "library_sources.txt").read_text().splitlines()]
    needed = [s for s in sources if s and not s.startswith("#")]
    needed += [str(p.relative_to(REPO)) for p in (REPO / "include").rglob("*.h*")]
    needed += [str(p.relative_to(REPO)) for p in (REPO / "src").rglob("*.hpp")]
    needed += ["CMakeLists.txt", "cmake/library_sources.txt", "cmake/arithmetic_flags.txt", "pyproject.toml",
               "setup.py", "README.md", "LICENSE", "PKG-INFO", "bindings/python/src/maxtrace/_core.cpp",
               "bindings/python/src/maxtrace/__init__.py", "bindings/python/src/maxtrace/py.typed"]
    missing = [name for name in needed if name not in names]
    assert not missing, missing
    assert not [name for name in names if name.startswith(("tests/", "bench/", "bindings/octave/"))]


def test_the_sdist_made_with_the_default_build_folder_carries_nothing_of_it(tmp_path):
    # Without MAXTRACE_PYTHON_BUILD_DIR, egg_info writes its metadata under
    # build/python of the checkout, as a user's `python -m build` does.
    env = dict(os.environ)
    env.pop("MAXTRACE_PYTHON_BUILD_DIR", None)
    run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir", str(tmp_path)], cwd=REPO, env=env)
    (archive,) = tmp_path.glob("maxtrace-*.tar.gz")
    with tarfile.open(archive) as opened:
        names = [name.split("/", 1)[1] for name in opened.getnames() if "/" in name]
    assert not [name for name in names if name.startswith("build/")], names


def test_the_unpacked_sdist_builds_and_installs_the_library_with_cmake(sdist, tmp_path):
    # The sdist carries CMakeLists.txt (it holds the version): it must be a
    # CMake project that works, configuring the library alone by default.
    with tarfile.open(sdist) as archive:
        archive.extractall(tmp_path / "unpacked")
    (unpacked,) = (tmp_path / "unpacked").iterdir()
    build = tmp_path / "cmake-build"
    run(["cmake", "-S", str(unpacked), "-B", str(build)], cwd=tmp_path)
    run(["cmake", "--build", str(build), "--parallel", "2"], cwd=tmp_path)
    run(["cmake", "--install", str(build), "--prefix", str(tmp_path / "prefix")], cwd=tmp_path)
    assert (tmp_path / "prefix" / "include" / "maxtrace" / "maxtrace.hpp").is_file()
    assert list((tmp_path / "prefix").rglob("libmaxtrace.a")) and list((tmp_path / "prefix").rglob("maxtrace.pc"))


def test_the_sdist_and_a_wheel_built_from_it_install_offline_into_fresh_venvs(sdist, tmp_path):
    with tarfile.open(sdist) as archive:
        archive.extractall(tmp_path / "unpacked")
    (unpacked,) = (tmp_path / "unpacked").iterdir()
    wheels = tmp_path / "wheels"
    from_sdist = fresh_venv(tmp_path / "venv-sdist")
    from_wheel = fresh_venv(tmp_path / "venv-wheel")
    env = dict(os.environ, MAXTRACE_BUILD_JOBS="2", PYTHONDONTWRITEBYTECODE="1")
    env.pop("MAXTRACE_PYTHON_BUILD_DIR", None)
    # --ignore-installed: a maxtrace of the system (python3-maxtrace) would
    # otherwise count as this version already installed; --no-deps then, as
    # NumPy is the system's (the metadata's requirement is checked below).
    pip_of = lambda python: [str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet",  # noqa: E731
                             "--ignore-installed", "--no-deps"]
    builds = [
        (start(pip_of(from_sdist) + [str(sdist)], tmp_path, env), "pip install of the sdist"),
        (start([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", str(wheels), str(unpacked)],
               tmp_path, env), "the wheel built from the unpacked sdist"),
    ]
    for process, what in builds:
        finish(process, what)
    (wheel,) = wheels.glob("maxtrace-*.whl")
    with zipfile.ZipFile(wheel) as archive:
        package = sorted(n for n in archive.namelist() if not n.startswith("maxtrace-"))
    assert {"maxtrace/__init__.py", "maxtrace/__init__.pyi", "maxtrace/_core.pyi", "maxtrace/py.typed",
            "maxtrace/ufunc.py", "maxtrace/ufunc.pyi"} <= set(package)
    assert [n for n in package if n.startswith("maxtrace/_core.") and n.endswith(".so")], package
    assert not [n for n in package if not n.startswith("maxtrace/") or n.endswith((".cpp", ".hpp", ".h", ".o"))]
    run(pip_of(from_wheel) + [str(wheel)], cwd=tmp_path, env=env)

    import json

    rotations, alignment = expected_use()
    for python in (from_sdist, from_wheel):
        used = json.loads(run([str(python), "-c", USE], cwd=tmp_path, env=env))
        assert Path(used["file"]).is_relative_to(python.parent.parent), used["file"]
        assert used["version"] == cmake_version()
        assert used["rotations"] == rotations and used["align"] == alignment
        shown = run([str(python), "-m", "pip", "show", "maxtrace"], cwd=tmp_path, env=env)
        for field in ("Name: maxtrace", f"Version: {cmake_version()}", "License: MIT", "Requires: numpy",
                      "Author: The maxtrace developers"):
            assert field in shown, shown


@pytest.mark.parametrize("module", ["numpy"])
def test_a_build_without_numpy_stops_with_one_line_naming_it(module, tmp_path):
    # The interpreter is made to lack the module; setup.py must stop before
    # anything else happens, with a line that names the module.
    hide = f"import runpy, sys; sys.modules[{module!r}] = None; sys.argv = ['setup.py', '--version']; " \
           f"runpy.run_path('setup.py', run_name='__main__')"
    done = subprocess.run([sys.executable, "-c", hide], cwd=REPO, capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, MAXTRACE_PYTHON_BUILD_DIR=str(tmp_path)))
    assert done.returncode != 0
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and f"has no {module}" in lines[0] and "/usr/bin/python3" in lines[0], done.stderr
    # What to install, and nothing of the checkout, which an sdist lacks.
    assert "apt install python3-" in lines[0] and "scripts/" not in lines[0], lines[0]
