"""Build of maxtrace's Python package (the metadata is in pyproject.toml).

The extension is compiled from the library's sources as listed, one per line,
in cmake/library_sources.txt, with the flags of cmake/arithmetic_flags.txt
(no contraction into fused multiply-adds, no value-changing fast maths): the
same two files every other build of the library reads, so a source added to
the library, or a flag, reaches this package without an edit here. The
version is that of the CMake project, read from CMakeLists.txt. The sdist
carries these files with the sources and headers (MANIFEST.in), so it builds
on its own.

Build with an interpreter that has NumPy and pybind11; on Debian that is
/usr/bin/python3 with python3-numpy, python3-pybind11 and pybind11-dev
(scripts/setup-deps python). Without them the build stops at once with one
line saying what is missing.
"""

import importlib
import os
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent
PACKAGE = Path("bindings") / "python" / "src"


def require(module, debian):
    """Import module, or stop the build with one line naming what is missing."""
    try:
        return importlib.import_module(module)
    except ImportError:
        sys.exit(f"maxtrace: cannot build: {sys.executable} has no {module} "
                 f"(use Debian's /usr/bin/python3 with {debian}, see scripts/setup-deps python)")


require("numpy", "python3-numpy")
require("pybind11", "python3-pybind11 and pybind11-dev")

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension  # noqa: E402
import numpy
from setuptools import setup  # noqa: E402


def read_list(path):
    """The non-empty lines of a list file that are not comments."""
    lines = (line.strip() for line in (ROOT / path).read_text().splitlines())
    return [line for line in lines if line and not line.startswith("#")]


def project_version():
    """The VERSION of the project(maxtrace ...) call in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    call = re.search(r"project\(\s*maxtrace\b([^)]*)\)", text)
    version = call and re.search(r"\bVERSION\s+([0-9]+(?:\.[0-9]+)*)", call.group(1))
    if not version:
        sys.exit("maxtrace: cannot build: no 'project(maxtrace VERSION ...)' in CMakeLists.txt")
    return version.group(1)


# Paths relative to this folder, as setuptools wants them (the build runs here).
os.chdir(ROOT)
library_sources = read_list(Path("cmake") / "library_sources.txt")
arithmetic_flags = read_list(Path("cmake") / "arithmetic_flags.txt")
# Headers, public and internal: a change to any of them rebuilds the extension.
headers = sorted(str(h) for h in list(Path("src").rglob("*.hpp")) + list(Path("include").rglob("*.h*")))
# Where the objects and the metadata go: MAXTRACE_PYTHON_BUILD_DIR, else
# build/python (beside the CMake build's files, which it does not touch), so
# that the checkout stays as it was.
build_base = os.environ.get("MAXTRACE_PYTHON_BUILD_DIR", str(Path("build") / "python"))
os.makedirs(build_base, exist_ok=True)

# Objects compile in parallel (MAXTRACE_BUILD_JOBS, at most 4 by default).
ParallelCompile("MAXTRACE_BUILD_JOBS", default=min(4, os.cpu_count() or 1)).install()

extension = Pybind11Extension(
    "maxtrace._core",
    [str(PACKAGE / "maxtrace" / "_core.cpp"), str(PACKAGE / "maxtrace" / "_trajectory.cpp")] + library_sources,
    include_dirs=["include", "src", numpy.get_include()],
    cxx_std=17,
    # -O3 as in the CMake build's Release (the interpreter's CFLAGS say -O2,
    # at which the exact route's vector lanes are not inlined and the batch
    # runs four times slower; the bits are the same at every level). The
    # arithmetic flags come last, so that nothing before them (such as the
    # interpreter's own CFLAGS) can switch contraction back on.
    extra_compile_args=["-pthread", "-O3", "-Wall", "-Wextra"] + arithmetic_flags,
    extra_link_args=["-pthread"],
    depends=headers,
)

setup(
    version=project_version(),
    package_dir={"": str(PACKAGE)},
    packages=["maxtrace"],
    package_data={"maxtrace": ["py.typed", "*.pyi"]},
    include_package_data=False,
    zip_safe=False,
    license_files=["LICENSE"],
    ext_modules=[extension],
    options={"build": {"build_base": build_base}, "egg_info": {"egg_base": build_base}},
)
